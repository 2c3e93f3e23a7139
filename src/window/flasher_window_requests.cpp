// The two requests the user makes: flash an image, and detect the chip.

#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QFileInfo>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QProgressBar>

#include "tool/esptool_words.h"
#include "tool/run_plan.h"
#include "window/board_care.h"
#include "window/file_table.h"
#include "window/firmware_paths.h"
#include "window/flasher_window.h"

// The port comes from the combo item's data, not its text. An item whose data is not a string, or
// whose data starts with '(', yields an empty port, which callers treat as no port chosen.
QString FlasherWindow::_selected_port() const {
    const QVariant value = port_combo->currentData();
    if (value.typeId() != QMetaType::QString) {
        return {};
    }
    const QString port = value.toString();
    return port.startsWith('(') ? QString() : port;
}

void FlasherWindow::start_flash() {
    const QString port = _selected_port();
    // Also refuses an item whose visible text contains SERIAL_SUPPORT_NAME, even when its data is
    // a usable string.
    if (port.isEmpty() || port_combo->currentText().contains(SERIAL_SUPPORT_NAME)) {
        _seams.prompts->warn(this, "Port", "Select a valid serial port.");
        return;
    }
    // No plan means no flash. No message is shown here, so any explanation has to come from the
    // file table.
    const std::optional<PlannedFiles> files = file_table->planned_files();
    if (!files) {
        return;
    }
    QString question;
    if (files->from_table) {
        question = QStringLiteral("Write these files to %1?\n").arg(port);
        for (int index = 0; index < files->images.size(); ++index) {
            question +=
                "    " + files->images.at(index).address + "  " + files->names.at(index) + "\n";
        }
    } else {
        question = QStringLiteral("Write %1 to %2 at %3?\n")
                       .arg(files->names.value(0), port, files->images.value(0).address);
    }
    // The erase wording follows board_care: when settings are kept, the question says the saved
    // settings survive the erase.
    if (erase_cb->isChecked() && board_care->keeps_settings()) {
        question += "All flash contents except the saved settings will be erased first.\n";
    } else if (erase_cb->isChecked()) {
        question += "ALL flash contents and saved settings will be erased first.\n";
    }
    question += files->from_table
                    ? "This replaces existing firmware. Confirm the chip and image addresses are "
                      "correct."
                    : "This replaces existing firmware. Confirm the chip and image address are "
                      "correct.";
    if (!_seams.prompts->confirm(this, "Confirm firmware flash", question)) {
        return;
    }

    // The form and both flags are captured by value now. The plan that run_for builds later
    // therefore uses what the user just confirmed, even if the widgets change meanwhile.
    const RunForm form = _run_form();
    const bool erase_first = erase_cb->isChecked();
    const bool keep_settings = board_care->keeps_settings();
    BoardCare* care = board_care;
    std::unique_ptr<Run> run = file_table->run_for(
        *files,
        [form, erase_first, keep_settings, care](
            Run& run, const PlannedFiles& written) -> std::optional<TaskPlan> {
            // When settings are kept, BoardCare builds the whole plan. Otherwise write_progress
            // gets the image sizes, so during the Flash stage the bar is weighted by bytes.
            if (keep_settings) {
                return care->keeping_settings_tasks(run, written.rows, erase_first);
            }
            run.write_progress.emplace(written.sizes);
            return flash_plan(form, written.images, erase_first);
        });
    // A null run from run_for starts nothing.
    if (run) {
        _start_run(std::move(run));
    }
}

void FlasherWindow::detect_chip_from_port() {
    const QString port = _selected_port();
    if (port.isEmpty()) {
        _seams.prompts->warn(this, "Port", "Select a valid serial port first.");
        return;
    }
    // Detection is a one-task plan. The detection flag makes _start_run launch that task directly
    // and leave any queued commands untouched.
    auto run = std::make_unique<Run>(TaskPlan{detection_plan(_run_form())});
    run->detection = true;
    _start_run(std::move(run));
}
