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
#include "window/board_care.h"
#include "window/user_prompts.h"

namespace {

const QString BINARY_FILTER = QStringLiteral("Binary files (*.bin);;All files (*.*)");

}  // namespace

void BoardCare::back_up_flash() {
    if (_host.form().port.isEmpty()) {
        _prompts.warn(_dialog_parent, "Port", "Select a valid serial port.");
        return;
    }
    // The suggested name comes from the chip, the last MAC seen (empty before any run or after
    // `forget_board`) and today's date.
    const QString suggested =
        suggested_backup_name(_host.form().chip, _board_mac, QDate::currentDate());
    const QString target =
        _prompts.save_file(_dialog_parent, "Back up flash to", suggested, BINARY_FILTER);
    if (target.isEmpty()) {
        return;
    }
    // Address 0 with size "ALL" reads the whole flash.
    _start_backup(target, 0, "ALL");
}

void BoardCare::_start_backup(const QString& target, quint32 address, const QString& size) {
    // Both whole-flash and partition backups pass through here, so neither starts while a task
    // runs.
    if (_host.busy()) {
        _prompts.inform(_dialog_parent, "Busy", "A task is already running.");
        return;
    }
    const BackupPlan plan = backup_plan(_host.form(), target, address, size);
    const QString partial = plan.partial;
    // Any partial file left from an earlier attempt is deleted first, so it cannot be taken for
    // this read's result.
    QFile::remove(partial);

    auto run = std::make_unique<Run>(plan.tasks);
    // Runs once the read tasks finish. The target is replaced only after the partial file proves
    // readable, so a failed read leaves an existing target untouched.
    run->after_tasks = [this, target, partial]() -> std::optional<TaskPlan> {
        const FileDigest digest = file_digest(partial);
        if (!digest.readable) {
            _host.log("\n== The backup was not made: " + partial + " cannot be read.\n");
            QFile::remove(partial);
            return std::nullopt;
        }
        // An existing target is removed first because `QFile::rename` does not overwrite. If
        // either step fails, the partial file is deleted and no backup is reported.
        if ((QFile::exists(target) && !QFile::remove(target)) || !QFile::rename(partial, target)) {
            _host.log("\n== The backup was not made: " + partial + " could not become " + target +
                      ".\n");
            QFile::remove(partial);
            return std::nullopt;
        }
        // The log names the saved file with its size and SHA-256, taken from the partial file
        // before it was renamed.
        _host.log(QStringLiteral("\n== Backup saved: %1 (%2 bytes, SHA-256 %3)\n")
                      .arg(target)
                      .arg(digest.size)
                      .arg(QString::fromLatin1(digest.sha256_hex)));
        return TaskPlan{};
    };
    // On a failed run only the partial file is removed; the target is never touched.
    run->after_failure = [this, partial] {
        QFile::remove(partial);
        _host.log("\n== The backup was not made.\n");
    };
    _host.start(std::move(run));
}

void BoardCare::restore_flash() {
    if (_host.form().port.isEmpty()) {
        _prompts.warn(_dialog_parent, "Port", "Select a valid serial port.");
        return;
    }
    const QString path =
        _prompts.open_file(_dialog_parent, "Select a flash backup to restore", BINARY_FILTER);
    if (path.isEmpty()) {
        return;
    }
    const QFileInfo file(path);
    // A pick that is not a file, or is zero bytes, is refused before the confirmation is asked.
    if (!file.isFile() || file.size() == 0) {
        _prompts.warn(_dialog_parent, "Restore",
                      path + " is not a flash backup: it is empty or missing.");
        return;
    }
    const QString question =
        QStringLiteral(
            "Write %1 (%2 bytes) to %3 at 0x0?\nThis replaces what the board holds "
            "there; only the sectors that differ are written.")
            .arg(file.fileName())
            .arg(file.size())
            .arg(_host.form().port);
    if (!_prompts.confirm(_dialog_parent, "Confirm restore", question)) {
        return;
    }
    // The backup goes back as one enabled row at 0x0. With "Keep saved settings" ticked, it is
    // written around the board's kept partitions rather than over them.
    const FlashRows rows = {FlashRow{true, 0, path}};
    if (keeps_settings()) {
        write_keeping_settings(rows, false);
    } else {
        _write_rows(rows);
    }
}
