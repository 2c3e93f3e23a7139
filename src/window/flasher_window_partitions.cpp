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
#include "window/flasher_window.h"
#include "window/partition_dialog.h"

namespace {

// Gives the label in quotes, then the hex offset and readable size in brackets, for warnings and
// confirmations.
QString partition_text(const Partition& partition) {
    return QStringLiteral("'%1' (%2, %3)")
        .arg(partition.label, flash_hex(partition.offset), readable_size(partition.size));
}

}  // namespace

void FlasherWindow::show_partitions() {
    if (_process_busy()) {
        _seams.prompts->inform(this, "Busy", "A task is already running.");
        return;
    }
    const QString port = _selected_port();
    if (port.isEmpty()) {
        _seams.prompts->warn(this, "Port", "Select a valid serial port.");
        return;
    }
    auto run = std::make_unique<Run>();
    // The Run supplies the temporary folder; without one, the progress and log are cleared and
    // nothing is read.
    const QString directory = run->files_path();
    if (directory.isEmpty()) {
        progress->setValue(0);
        log->clear();
        _append_log("\n== No temporary folder for the partition table.\n");
        return;
    }
    const QString table_path = QDir(directory).filePath("partition-table.bin");
    // The offset is copied so that the parse uses the offset the table was read from, even if
    // _partition_table_offset changes during the read.
    const quint32 offset = _partition_table_offset;
    run->set_tasks(partition_table_read_plan(_run_form(), offset, table_path));
    // After the read, the file is parsed; the result, good or bad, is logged and shown in the
    // partition dialog, and an empty TaskPlan is returned.
    run->after_tasks = [this, table_path, offset, port]() -> std::optional<TaskPlan> {
        QFile file(table_path);
        const QByteArray bytes = file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
        const PartitionTableOutcome outcome = parse_partition_table(bytes, offset);
        if (outcome.table) {
            _append_log(QStringLiteral("\n== Partition table at %1: %2 partitions.\n")
                            .arg(flash_hex(offset))
                            .arg(outcome.table->entries.size()));
        } else {
            _append_log("\n== No partition table: " + outcome.error + "\n");
        }
        partition_dialog->show_table(outcome, offset, port);
        partition_dialog->show();
        partition_dialog->raise();
        return TaskPlan{};
    };
    _start_run(std::move(run));
}

// The kept partitions are not to be touched while "Keep saved settings" is
// ticked, whichever way the request comes.
static bool refused_as_kept(FlasherWindow& window, PartitionDialog& dialog,
                            const Partition& partition, UserPrompts& prompts) {
    // Refuses only when the box is ticked and the dialog holds a parsed table; partitions are
    // matched to kept ranges by their offset alone.
    if (!window.keep_settings_cb->isChecked() || !dialog.table()) {
        return false;
    }
    for (const FlashRange& range : kept_ranges(*dialog.table())) {
        if (range.offset == partition.offset) {
            prompts.warn(&window, "Partition",
                         "\"Keep saved settings\" is ticked: " + partition_text(partition) +
                             " is kept, so nothing was done to it.");
            return true;
        }
    }
    return false;
}

// A backup only reads the partition, so it is not checked against the kept ranges.
void FlasherWindow::_back_up_partition(const Partition& partition) {
    const QString target = _seams.prompts->save_file(
        this, "Back up partition " + partition.label + " to", partition.label + ".bin",
        "Binary files (*.bin);;All files (*.*)");
    if (target.isEmpty()) {
        return;
    }
    // The size is given as a hex string, in the form esptool takes for lengths.
    _start_backup(target, partition.offset, flash_hex(partition.size));
}

void FlasherWindow::_erase_partition(const Partition& partition) {
    if (refused_as_kept(*this, *partition_dialog, partition, *_seams.prompts)) {
        return;
    }
    if (!_seams.prompts->confirm(this, "Erase partition",
                                 "Erase partition " + partition_text(partition) + " on " +
                                     _selected_port() + "? What it holds is lost.")) {
        return;
    }
    _start_run(
        std::make_unique<Run>(partition_erase_plan(_run_form(), partition.offset, partition.size)));
}

void FlasherWindow::_write_partition(const Partition& partition) {
    if (refused_as_kept(*this, *partition_dialog, partition, *_seams.prompts)) {
        return;
    }
    const QString path =
        _seams.prompts->open_file(this, "Select a file to write into partition " + partition.label,
                                  "Binary files (*.bin);;All files (*.*)");
    if (path.isEmpty()) {
        return;
    }
    const QFileInfo file(path);
    if (!file.isFile()) {
        _seams.prompts->warn(this, "Partition", path + " is not a file.");
        return;
    }
    // A file exactly as large as the partition is accepted; only a larger one is refused.
    if (static_cast<quint64>(file.size()) > partition.size) {
        _seams.prompts->warn(this, "Partition",
                             QStringLiteral("%1 is %2 bytes, larger than partition %3 (%4 bytes). "
                                            "Nothing was written.")
                                 .arg(file.fileName())
                                 .arg(file.size())
                                 .arg(partition_text(partition))
                                 .arg(partition.size));
        return;
    }
    if (!_seams.prompts->confirm(this, "Write partition",
                                 QStringLiteral("Write %1 (%2 bytes) into partition %3 on %4?")
                                     .arg(file.fileName())
                                     .arg(file.size())
                                     .arg(partition_text(partition), _selected_port()))) {
        return;
    }
    // Confined to a partition that is not kept: no table to read first.
    auto run = std::make_unique<Run>(partition_write_plan(_run_form(), partition.offset, path));
    // Progress is measured against a single file of the chosen file's size, placed at the
    // partition's offset.
    run->write_progress.emplace(
        QList<WriteProgress::File>{{partition.offset, quint64(file.size())}});
    _start_run(std::move(run));
}
