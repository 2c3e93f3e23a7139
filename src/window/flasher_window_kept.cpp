// Writing rows of files to the board, optionally around its saved settings
// (the nvs and nvs_keys partitions of the table the board holds).

#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QPlainTextEdit>
#include <QProgressBar>

#include "tool/esptool_words.h"
#include "tool/kept_regions.h"
#include "tool/piece_files.h"
#include "window/flasher_window.h"
#include "window/partition_dialog.h"

namespace {

// Erasing "around" the kept ranges up to this end (the last sector of the
// address space): a range that reaches it is erased to the end of the
// flash, whatever size the board has.
constexpr quint64 FLASH_ADDRESS_END = 0xFFFFF000;
// One 4 KiB flash sector, the smallest unit that esptool writes and erases; kept ranges must be
// aligned to it.
constexpr quint32 SECTOR_BYTES = 0x1000;

QString table_file_name() {
    return QStringLiteral("partition-table.bin");
}

}  // namespace

// Two paths: without keep_settings, one optional full erase and one write of every enabled row are
// queued. With keep_settings, only a read of the table is queued now, and the erases and writes
// are planned in _after_tasks once the read has finished.
void FlasherWindow::_start_write_plan(const FlashRows& rows, bool erase_first, bool keep_settings) {
    if (_process_busy()) {
        _seams.prompts->inform(this, "Busy", "A task is already running.");
        return;
    }
    const QString chip = chip_combo->currentText().trimmed();
    const QString port = _selected_port();
    const QString baud = baud_combo->currentText().trimmed();
    // Earlier queued work and output are dropped before planning, even when planning stops with
    // nothing queued.
    _queue.clear();
    progress->setValue(0);
    log->clear();

    if (keep_settings) {
        const QString directory = _run_files_path();
        if (directory.isEmpty()) {
            // Returns before _set_running, so the controls stay unlocked and nothing is run.
            _append_log("\n== No temporary folder for the partition table; nothing was written.\n");
            return;
        }
        const QString table_path = QDir(directory).filePath(table_file_name());
        // Reads PARTITION_TABLE_MAX_BYTES starting at the current table offset into a file in the
        // run folder.
        _queue.append(_esptool_prefix() +
                      read_flash_arguments(chip, port, baud, flash_hex(_partition_table_offset),
                                           flash_hex(PARTITION_TABLE_MAX_BYTES), table_path));
        // rows and the table path are copied into the lambda, because it runs only after the read
        // task has finished.
        _after_tasks = [this, rows, erase_first, table_path] {
            return _queue_writes_around_kept(rows, erase_first, table_path);
        };
    } else {
        if (erase_first) {
            _queue.append(_esptool_prefix() + erase_arguments(chip, port, baud));
        }
        WriteRequest write;
        write.chip = chip;
        write.port = port;
        write.baud = baud;
        write.compress = compress_cb->isChecked();
        write.verify = verify_cb->isChecked();
        QList<WriteProgress::File> sizes;
        // Disabled rows are left out of both the write and the progress sizes, so the progress
        // reflects only the bytes actually sent.
        for (const FlashRow& row : rows) {
            if (row.enabled) {
                const QFileInfo file(row.path);
                write.images << WriteImage{flash_hex(row.address), file.absoluteFilePath()};
                sizes << WriteProgress::File{row.address, quint64(file.size())};
            }
        }
        _queue.append(_esptool_prefix() + write_arguments(write));
        _write_progress.emplace(sizes);
    }
    _set_running(true);
    _run_next();
}

// Logs the reason and returns false whenever something would have to be written that it cannot
// place around the kept ranges; on success it queues the erases and writes and returns true.
bool FlasherWindow::_queue_writes_around_kept(const FlashRows& rows, bool erase_first,
                                              const QString& table_path) {
    QFile table_file(table_path);
    // A file that cannot be opened gives empty bytes, which parse_partition_table then reports
    // through outcome.error.
    const QByteArray table_bytes =
        table_file.open(QIODevice::ReadOnly) ? table_file.readAll() : QByteArray();
    const PartitionTableOutcome outcome =
        parse_partition_table(table_bytes, _partition_table_offset);
    if (!outcome.table) {
        _append_log(QStringLiteral("\n== No partition table could be read from the board at %1 "
                                   "(%2). Nothing was written: \"Keep saved settings\" needs "
                                   "the board's table to know what to keep.\n")
                        .arg(flash_hex(_partition_table_offset), outcome.error));
        return false;
    }
    const QList<FlashRange> kept = kept_ranges(*outcome.table);
    // With no kept ranges the plan goes on as a plain write, after logging that there is nothing
    // to keep.
    if (kept.isEmpty()) {
        _append_log("\n== The board's partition table has no nvs partition: nothing to keep.\n");
    }
    // All ranges are checked before any is announced, so one misaligned range stops the plan
    // before anything is queued. Example: offset 0x9000 and size 0x6000 pass, while a size of
    // 0x5800 fails.
    for (const FlashRange& range : kept) {
        // Writes and erases reach whole sectors: a range that shares one
        // with other data cannot be kept exactly.
        if (range.offset % SECTOR_BYTES != 0 || range.size % SECTOR_BYTES != 0) {
            _append_log(QStringLiteral("\n== %1 at %2 (%3 bytes) does not start and end on 4 KiB "
                                       "sectors, so it cannot be kept exactly. Nothing was "
                                       "written.\n")
                            .arg(range.label, flash_hex(range.offset))
                            .arg(range.size));
            return false;
        }
    }
    for (const FlashRange& range : kept) {
        _append_log(QStringLiteral("\n== Keeping %1 at %2 (%3 bytes, %4).\n")
                        .arg(range.label, flash_hex(range.offset))
                        .arg(range.size)
                        .arg(readable_size(range.size)));
    }

    FlashRows enabled_rows;
    QList<quint64> sizes;
    for (const FlashRow& row : rows) {
        if (row.enabled) {
            // Paths are made absolute, and sizes are taken from the disk now, at planning time.
            enabled_rows << FlashRow{true, row.address, QFileInfo(row.path).absoluteFilePath()};
            sizes << static_cast<quint64>(QFileInfo(row.path).size());
        }
    }
    QList<WriteImage> images;
    QList<WriteProgress::File> piece_sizes;
    // pieces_around cuts the enabled rows so that no byte falls inside a kept range, and each
    // piece is saved as its own file in the run folder.
    for (const WritePiece& piece : pieces_around(enabled_rows, sizes, kept)) {
        const PieceFile file = piece_file(piece, _run_files_path());
        if (file.path.isEmpty()) {
            _append_log("\n== Could not cut the file around the kept settings: " + file.error +
                        ". Nothing was written.\n");
            return false;
        }
        images << WriteImage{flash_hex(piece.address), file.path};
        piece_sizes << WriteProgress::File{piece.address, piece.length};
    }

    const QString chip = chip_combo->currentText().trimmed();
    const QString port = _selected_port();
    const QString baud = baud_combo->currentText().trimmed();
    // With nothing kept, the whole flash is erased; otherwise only the gaps between the kept
    // ranges are erased, up to FLASH_ADDRESS_END.
    if (erase_first && kept.isEmpty()) {
        _queue.append(_esptool_prefix() + erase_arguments(chip, port, baud));
    } else if (erase_first) {
        for (const FlashRange& range : erase_ranges_around(FLASH_ADDRESS_END, kept)) {
            // The sum is done in 64 bits. Example: offset 0xF000 plus size 0xFFFF0000 gives
            // 0xFFFFF000, so that gap is erased with "ALL" instead of a length.
            const bool to_end = range.offset + quint64(range.size) >= FLASH_ADDRESS_END;
            _queue.append(_esptool_prefix() +
                          erase_region_arguments(chip, port, baud, flash_hex(range.offset),
                                                 to_end ? "ALL" : flash_hex(range.size)));
        }
    }
    // Erases queued above still run even when no piece is left to write.
    if (images.isEmpty()) {
        _append_log("\n== Everything to write lies in the kept settings: nothing is written.\n");
    } else {
        WriteRequest write;
        write.chip = chip;
        write.port = port;
        write.baud = baud;
        write.compress = compress_cb->isChecked();
        write.verify = verify_cb->isChecked();
        write.images = images;
        _queue.append(_esptool_prefix() + write_arguments(write));
        _write_progress.emplace(piece_sizes);
    }
    progress->setValue(0);  // the table read reached 100 %
    return true;
}
