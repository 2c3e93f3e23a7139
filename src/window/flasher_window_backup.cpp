// Backing up the board's flash into a file, and restoring such a file.

#include <QCheckBox>
#include <QComboBox>
#include <QDate>
#include <QFile>
#include <QFileInfo>
#include <QPlainTextEdit>
#include <QProgressBar>

#include "tool/board_backup.h"
#include "tool/run_plan.h"
#include "window/flasher_window.h"

namespace {

const QString BINARY_FILTER = QStringLiteral("Binary files (*.bin);;All files (*.*)");

}  // namespace

// A whole-flash backup: the size "ALL" from address 0, to a file whose suggested name comes from
// the chip, the board's MAC and today's date; cancelling the dialog does nothing.
void FlasherWindow::back_up_flash() {
    if (_selected_port().isEmpty()) {
        _seams.prompts->warn(this, "Port", "Select a valid serial port.");
        return;
    }
    const QString suggested = suggested_backup_name(chip_combo->currentText().trimmed(), _board_mac,
                                                    QDate::currentDate());
    const QString target =
        _seams.prompts->save_file(this, "Back up flash to", suggested, BINARY_FILTER);
    if (target.isEmpty()) {
        return;
    }
    _start_backup(target, 0, "ALL");
}

void FlasherWindow::_start_backup(const QString& target, quint32 address, const QString& size) {
    if (_process_busy()) {
        _seams.prompts->inform(this, "Busy", "A task is already running.");
        return;
    }
    const BackupPlan plan = backup_plan(_run_form(), target, address, size);
    const QString partial = plan.partial;
    // Any partial file from an earlier attempt is removed first, so only bytes from this run can
    // end up in the backup.
    QFile::remove(partial);

    auto run = std::make_unique<Run>(plan.tasks);
    // The partial file becomes the target only after the tasks succeed. An existing target is
    // removed first, since QFile::rename does not overwrite. Returning no plan ends the request
    // after logging why; an empty TaskPlan means nothing more runs.
    run->after_tasks = [this, target, partial]() -> std::optional<TaskPlan> {
        const FileDigest digest = file_digest(partial);
        if (!digest.readable) {
            _append_log("\n== The backup was not made: " + partial + " cannot be read.\n");
            QFile::remove(partial);
            return std::nullopt;
        }
        if ((QFile::exists(target) && !QFile::remove(target)) || !QFile::rename(partial, target)) {
            _append_log("\n== The backup was not made: " + partial + " could not become " + target +
                        ".\n");
            QFile::remove(partial);
            return std::nullopt;
        }
        // The saved size and SHA-256 are those read from the file itself, so they can be checked
        // against the backup later.
        _append_log(QStringLiteral("\n== Backup saved: %1 (%2 bytes, SHA-256 %3)\n")
                        .arg(target)
                        .arg(digest.size)
                        .arg(QString::fromLatin1(digest.sha256_hex)));
        return TaskPlan{};
    };
    // A failed or stopped run leaves no partial file behind.
    run->after_failure = [this, partial] {
        QFile::remove(partial);
        _append_log("\n== The backup was not made.\n");
    };
    _start_run(std::move(run));
}

void FlasherWindow::restore_flash() {
    if (_selected_port().isEmpty()) {
        _seams.prompts->warn(this, "Port", "Select a valid serial port.");
        return;
    }
    const QString path =
        _seams.prompts->open_file(this, "Select a flash backup to restore", BINARY_FILTER);
    if (path.isEmpty()) {
        return;
    }
    const QFileInfo file(path);
    // A missing or zero-byte file is refused before the board is touched.
    if (!file.isFile() || file.size() == 0) {
        _seams.prompts->warn(this, "Restore",
                             path + " is not a flash backup: it is empty or missing.");
        return;
    }
    const QString question =
        QStringLiteral(
            "Write %1 (%2 bytes) to %3 at 0x0?\nThis replaces what the board holds "
            "there; only the sectors that differ are written.")
            .arg(file.fileName())
            .arg(file.size())
            .arg(_selected_port());
    if (!_seams.prompts->confirm(this, "Confirm restore", question)) {
        return;
    }
    // The restore is a write of this one enabled row at address 0x0, with the keep-settings box as
    // it is set.
    _start_write_plan({FlashRow{true, 0, path}}, false, keep_settings_cb->isChecked());
}
