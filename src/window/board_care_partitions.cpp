// The board's partition table: read, shown, and one partition backed up,
// erased or written.

#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QPlainTextEdit>
#include <QProgressBar>

#include "tool/esptool_words.h"
#include "tool/kept_regions.h"
#include "tool/run_plan.h"
#include "window/board_care.h"
#include "window/partition_dialog.h"
#include "window/user_prompts.h"

namespace {

// Gives the quoted label, then the offset in hex and the size as `readable_size` formats it.
QString partition_text(const Partition& partition) {
    return QStringLiteral("'%1' (%2, %3)")
        .arg(partition.label, flash_hex(partition.offset), readable_size(partition.size));
}

}  // namespace

void BoardCare::show_partitions() {
    // Unlike `back_up_flash`, this checks for a busy task before checking the port.
    if (_host.busy()) {
        _prompts.inform(_dialog_parent, "Busy", "A task is already running.");
        return;
    }
    const QString port = _host.form().port;
    if (port.isEmpty()) {
        _prompts.warn(_dialog_parent, "Port", "Select a valid serial port.");
        return;
    }
    auto run = std::make_unique<Run>();
    // The table is read into the run's files folder, which is asked of the run before any task is
    // set.
    const QString directory = run->files_path();
    if (directory.isEmpty()) {
        _host.restart_log();
        _host.log("\n== No temporary folder for the partition table.\n");
        return;
    }
    const QString table_path = QDir(directory).filePath("partition-table.bin");
    // The offset is copied now, so a later `set_partition_table_offset` does not change how this
    // read is parsed or shown.
    const quint32 offset = _partition_table_offset;
    run->set_tasks(partition_table_read_plan(_host.form(), offset, table_path));
    // After the read, the table or the parse error is logged, and the dialog is shown and raised
    // either way with the outcome, offset and port.
    run->after_tasks = [this, table_path, offset, port]() -> std::optional<TaskPlan> {
        QFile file(table_path);
        const QByteArray bytes = file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
        const PartitionTableOutcome outcome = parse_partition_table(bytes, offset);
        if (outcome.table) {
            _host.log(QStringLiteral("\n== Partition table at %1: %2 partitions.\n")
                          .arg(flash_hex(offset))
                          .arg(outcome.table->entries.size()));
        } else {
            _host.log("\n== No partition table: " + outcome.error + "\n");
        }
        partition_dialog->show_table(outcome, offset, port);
        partition_dialog->show();
        partition_dialog->raise();
        return TaskPlan{};
    };
    _host.start(std::move(run));
}

bool BoardCare::_refused_as_kept(const Partition& partition) {
    // Nothing is refused when the box is unticked, or when the dialog holds no table (for example,
    // after a failed read).
    if (!keep_settings_cb->isChecked() || !partition_dialog->table()) {
        return false;
    }
    for (const FlashRange& range : kept_ranges(*partition_dialog->table())) {
        // A partition is matched to a kept range by its start offset alone.
        if (range.offset == partition.offset) {
            _prompts.warn(_dialog_parent, "Partition",
                          "\"Keep saved settings\" is ticked: " + partition_text(partition) +
                              " is kept, so nothing was done to it.");
            return true;
        }
    }
    return false;
}

void BoardCare::_back_up_partition(const Partition& partition) {
    const QString target =
        _prompts.save_file(_dialog_parent, "Back up partition " + partition.label + " to",
                           partition.label + ".bin", "Binary files (*.bin);;All files (*.*)");
    if (target.isEmpty()) {
        return;
    }
    // The size is passed as a hex string, so only [offset, offset + size) is read. It goes through
    // the same partial-file path as a whole-flash backup.
    _start_backup(target, partition.offset, flash_hex(partition.size));
}

void BoardCare::_erase_partition(const Partition& partition) {
    // Kept partitions are refused before any confirmation is asked.
    if (_refused_as_kept(partition)) {
        return;
    }
    if (!_prompts.confirm(_dialog_parent, "Erase partition",
                          "Erase partition " + partition_text(partition) + " on " +
                              _host.form().port + "? What it holds is lost.")) {
        return;
    }
    // The erase covers exactly the partition's offset and size.
    _host.start(std::make_unique<Run>(
        partition_erase_plan(_host.form(), partition.offset, partition.size)));
}

void BoardCare::_write_partition(const Partition& partition) {
    // The refusal comes before a file is chosen, so no file dialog opens for a kept partition.
    if (_refused_as_kept(partition)) {
        return;
    }
    const QString path = _prompts.open_file(
        _dialog_parent, "Select a file to write into partition " + partition.label,
        "Binary files (*.bin);;All files (*.*)");
    if (path.isEmpty()) {
        return;
    }
    const QFileInfo file(path);
    if (!file.isFile()) {
        _prompts.warn(_dialog_parent, "Partition", path + " is not a file.");
        return;
    }
    // A file larger than the partition would run into the next one. A file of exactly the
    // partition's size is allowed.
    if (static_cast<quint64>(file.size()) > partition.size) {
        _prompts.warn(_dialog_parent, "Partition",
                      QStringLiteral("%1 is %2 bytes, larger than partition %3 (%4 bytes). "
                                     "Nothing was written.")
                          .arg(file.fileName())
                          .arg(file.size())
                          .arg(partition_text(partition))
                          .arg(partition.size));
        return;
    }
    if (!_prompts.confirm(_dialog_parent, "Write partition",
                          QStringLiteral("Write %1 (%2 bytes) into partition %3 on %4?")
                              .arg(file.fileName())
                              .arg(file.size())
                              .arg(partition_text(partition), _host.form().port))) {
        return;
    }
    // Confined to a partition that is not kept: no table to read first.
    auto run = std::make_unique<Run>(partition_write_plan(_host.form(), partition.offset, path));
    // Progress tracks the one file at the partition's offset.
    run->write_progress.emplace(
        QList<WriteProgress::File>{{partition.offset, quint64(file.size())}});
    _host.start(std::move(run));
}
