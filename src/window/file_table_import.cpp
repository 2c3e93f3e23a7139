// Import build…: a build's files fill the table, by the button, a drop on
// the window or the path the program was started with.

#include <QComboBox>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFileInfo>
#include <QLineEdit>
#include <QMimeData>
#include <QUrl>

#include "tool/build_import.h"
#include "tool/esptool_words.h"
#include "window/file_table.h"
#include "window/user_prompts.h"

// Only a drop of exactly one URL that is a local file or folder yields a path; two files or a web
// link give an empty string, so the drag is refused.
QString dropped_build_path(const QMimeData* data) {
    if (data == nullptr || !data->hasUrls() || data->urls().size() != 1) {
        return {};
    }
    const QUrl url = data->urls().constFirst();
    return url.isLocalFile() ? url.toLocalFile() : QString();
}

namespace {

// "4MB", "512KB", "2MB-c1" as esptool names flash sizes; none for "keep",
// "detect" or nothing.
std::optional<quint64> flash_size_bytes(QString text) {
    // Only the text before the first '-' counts, so "2MB-c1" becomes "2MB": unit 1024 * 1024,
    // count 2, giving 2097152 bytes; "keep" and "detect" end in neither suffix and give none.
    text = text.section('-', 0, 0).trimmed().toUpper();
    quint64 unit = 0;
    if (text.endsWith("MB")) {
        unit = 1024 * 1024;
    } else if (text.endsWith("KB")) {
        unit = 1024;
    } else {
        return std::nullopt;
    }
    bool ok = false;
    const quint64 count = text.chopped(2).toULongLong(&ok);
    // chopped(2) drops the "MB" or "KB" suffix before the count is read; "512KB" gives 512 * 1024
    // = 524288, while "0MB" or "xMB" give none.
    return ok && count > 0 ? std::optional<quint64>(count * unit) : std::nullopt;
}

}  // namespace

void FileTable::_choose_build() {
    // An empty path means the dialog was cancelled, and nothing is imported.
    const QString path = _prompts.open_file(
        _dialog_parent, "Import build",
        "Build descriptions (flasher_args.json flash_args manifest.json *.json);;All files (*.*)");
    if (!path.isEmpty()) {
        import_build_from(path);
    }
}

void FileTable::import_build_from(const QString& path) {
    // No build is imported while a task runs; the table, chip and fields stay as they are.
    if (_host.busy()) {
        _prompts.inform(_dialog_parent, "Busy", "A task is already running.");
        return;
    }
    QComboBox* chip_combo = _form.chip_combo;
    const auto report = _host.log;
    const QString selected_chip = chip_combo->currentText().trimmed();
    // The selected chip goes to import_build with the path; on failure only the error is logged
    // and the table keeps its rows.
    const ImportOutcome outcome = import_build(path, selected_chip);
    if (!outcome.build) {
        report("\n== Import failed: " + outcome.error + "\n");
        return;
    }
    const ImportedBuild& build = *outcome.build;
    // The question is asked only when the table already holds rows; declining leaves everything
    // untouched and logs nothing.
    if (!file_rows.isEmpty() &&
        !_prompts.confirm(
            _dialog_parent, "Replace files",
            QStringLiteral("Replace the %1 file(s) in the table with the %2 file(s) of %3?")
                .arg(file_rows.size())
                .arg(build.rows.size())
                .arg(build.description))) {
        return;
    }

    report("\n== Imported " + build.description + "\n");
    // The chip is switched only when the build's chip is one of CHIPS and the person agrees;
    // otherwise the selection stays and the log says so.
    if (!build.chip.isEmpty() && build.chip != selected_chip) {
        if (CHIPS.contains(build.chip) &&
            _prompts.confirm(_dialog_parent, "Chip",
                             QStringLiteral("This build is for %1, but %2 is selected. "
                                            "Switch the chip to %1?")
                                 .arg(build.chip, selected_chip))) {
            chip_combo->setCurrentText(build.chip);
            report("== Chip set to " + build.chip + ", as the build names.\n");
        } else {
            report("== The build is for " + build.chip + "; the chip stays " + selected_chip +
                   ".\n");
        }
    } else if (!build.chip.isEmpty()) {
        report("== Chip " + build.chip + ", as the build names.\n");
    }

    // The form keeps the chip's own flash settings (write_flash "keep"), so
    // these are only reported.
    QStringList named;
    // Each of the three named flash settings is listed only when the build gives it a value.
    for (const auto& [what, value] :
         {std::pair{"flash mode", build.flash_mode}, std::pair{"flash frequency", build.flash_freq},
          std::pair{"flash size", build.flash_size}}) {
        if (!value.isEmpty()) {
            named << QString::fromLatin1(what) + " " + value;
        }
    }
    if (!named.isEmpty()) {
        report("== The build names " + named.join(", ") +
               "; this form has no control for them, the images keep their own.\n");
    }
    for (const QString& note : build.notes) {
        report("== " + note + "\n");
    }

    // This is set on every import, so a build naming no usable size, or "keep", clears the limit
    // an earlier build left.
    _build_flash_bytes = flash_size_bytes(build.flash_size);
    if (build.partition_table_offset) {
        emit partition_table_offset_named(*build.partition_table_offset);
        report(QStringLiteral("== Partition table at 0x%1, as the build names.\n")
                   .arg(QString::number(*build.partition_table_offset, 16)));
    }
    if (!build.elf.isEmpty()) {
        emit elf_named(build.elf);
        report("== Crash reports in the board's output are decoded with " + build.elf + "\n");
    }
    // The build's rows replace the table's, then each is logged with its address in hex, such as
    // "0x10000".
    set_rows(build.rows);
    for (const FlashRow& row : build.rows) {
        report(QStringLiteral("==   0x%1  %2\n").arg(QString::number(row.address, 16), row.path));
    }
    // The firmware field is not cleared by an import, so its file would still go first in a write.
    if (const QLineEdit* file_edit = _form.file_edit; !file_edit->text().trimmed().isEmpty()) {
        report("== The firmware field still names " + file_edit->text().trimmed() +
               "; it is written first. Clear it to write only the build.\n");
    }
}

void FileTable::take_drops_on(QWidget* target) {
    // The filter makes this object's eventFilter see the target's drag and drop events before the
    // target does.
    target->setAcceptDrops(true);
    target->installEventFilter(this);
}

bool FileTable::eventFilter(QObject* watched, QEvent* event) {
    // Drag events are always consumed here; accepting only when a build path is present is what
    // makes the cursor show a refused drop otherwise.
    if (event->type() == QEvent::DragEnter) {
        auto* enter = static_cast<QDragEnterEvent*>(event);
        if (!dropped_build_path(enter->mimeData()).isEmpty()) {
            enter->acceptProposedAction();
        }
        return true;
    }
    if (event->type() == QEvent::Drop) {
        auto* drop = static_cast<QDropEvent*>(event);
        const QString path = dropped_build_path(drop->mimeData());
        if (!path.isEmpty()) {
            drop->acceptProposedAction();
            // The import can still refuse the drop when a task is running.
            import_build_from(path);
        }
        return true;
    }
    // Every other event reaches the target as usual.
    return QGroupBox::eventFilter(watched, event);
}
