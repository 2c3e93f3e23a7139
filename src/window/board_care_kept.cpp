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
#include "window/board_care.h"
#include "window/partition_dialog.h"
#include "window/user_prompts.h"

namespace {

// One 4 KiB sector. Kept ranges must start and end on multiples of it.
constexpr quint32 SECTOR_BYTES = 0x1000;

QString table_file_name() {
    return QStringLiteral("partition-table.bin");
}

}  // namespace

void BoardCare::_write_rows(const FlashRows& rows) {
    auto run = std::make_unique<Run>(flash_plan(_host.form(), row_images(rows), false));
    QList<WriteProgress::File> sizes;
    // Progress entries follow only the enabled rows, in row order. A missing file counts 0 bytes.
    for (const FlashRow& row : rows) {
        if (row.enabled) {
            sizes << WriteProgress::File{row.address, quint64(QFileInfo(row.path).size())};
        }
    }
    // The progress tracker receives every enabled row, with its address and size.
    run->write_progress.emplace(sizes);
    _host.start(std::move(run));
}

void BoardCare::write_keeping_settings(const FlashRows& rows, bool erase_first) {
    // The run is created empty so `keeping_settings_tasks` can use its files folder and set
    // `after_tasks` before any tasks exist. Nothing starts when that returns nullopt.
    auto run = std::make_unique<Run>();
    if (std::optional<TaskPlan> tasks = keeping_settings_tasks(*run, rows, erase_first)) {
        run->set_tasks(std::move(*tasks));
        _host.start(std::move(run));
    }
}

std::optional<TaskPlan> BoardCare::keeping_settings_tasks(Run& run, const FlashRows& rows,
                                                          bool erase_first) {
    // The board's table first: it says what to keep.
    const QString directory = run.files_path();
    // The table read needs the run's files folder. Without one, the log is restarted and states
    // that nothing was written.
    if (directory.isEmpty()) {
        _host.restart_log();
        _host.log("\n== No temporary folder for the partition table; nothing was written.\n");
        return std::nullopt;
    }
    const QString table_path = QDir(directory).filePath(table_file_name());
    // `after_tasks` holds a pointer to `run`, so the run must outlive it. The rows and the other
    // values are copied in. It is called after the table read, when the table file can be parsed.
    run.after_tasks = [this, run = &run, rows, erase_first, table_path] {
        return _writes_around_kept(*run, rows, erase_first, table_path);
    };
    // Only the table read is returned here; the writes are planned later by `_writes_around_kept`.
    return partition_table_read_plan(_host.form(), _partition_table_offset, table_path);
}

std::optional<TaskPlan> BoardCare::_writes_around_kept(Run& run, const FlashRows& rows,
                                                       bool erase_first,
                                                       const QString& table_path) {
    QFile table_file(table_path);
    const QByteArray table_bytes =
        table_file.open(QIODevice::ReadOnly) ? table_file.readAll() : QByteArray();
    const PartitionTableOutcome outcome =
        parse_partition_table(table_bytes, _partition_table_offset);
    if (!outcome.table) {
        _host.log(QStringLiteral("\n== No partition table could be read from the board at %1 "
                                 "(%2). Nothing was written: \"Keep saved settings\" needs "
                                 "the board's table to know what to keep.\n")
                      .arg(flash_hex(_partition_table_offset), outcome.error));
        return std::nullopt;
    }
    const QList<FlashRange> kept = kept_ranges(*outcome.table);
    // Finding no kept range is only logged; the writes still follow with nothing cut out.
    if (kept.isEmpty()) {
        _host.log("\n== The board's partition table has no nvs partition: nothing to keep.\n");
    }
    // Every range is checked before any is logged, so one misaligned range stops the whole write.
    // For example, a size of 0x5800 is not a multiple of 0x1000.
    for (const FlashRange& range : kept) {
        // Writes and erases reach whole sectors: a range that shares one
        // with other data cannot be kept exactly.
        if (range.offset % SECTOR_BYTES != 0 || range.size % SECTOR_BYTES != 0) {
            _host.log(QStringLiteral("\n== %1 at %2 (%3 bytes) does not start and end on 4 KiB "
                                     "sectors, so it cannot be kept exactly. Nothing was "
                                     "written.\n")
                          .arg(range.label, flash_hex(range.offset))
                          .arg(range.size));
            return std::nullopt;
        }
    }
    for (const FlashRange& range : kept) {
        _host.log(QStringLiteral("\n== Keeping %1 at %2 (%3 bytes, %4).\n")
                      .arg(range.label, flash_hex(range.offset))
                      .arg(range.size)
                      .arg(readable_size(range.size)));
    }

    // Paths are made absolute, and sizes are taken per enabled row with matching indices, as
    // `pieces_around` receives them.
    FlashRows enabled_rows;
    QList<quint64> sizes;
    for (const FlashRow& row : rows) {
        if (row.enabled) {
            enabled_rows << FlashRow{true, row.address, QFileInfo(row.path).absoluteFilePath()};
            sizes << static_cast<quint64>(QFileInfo(row.path).size());
        }
    }
    QList<WriteImage> images;
    QList<WriteProgress::File> piece_sizes;
    // `pieces_around` cuts the enabled rows around the kept ranges. Each piece becomes its own
    // file in the run's folder, its own write image and its own progress entry.
    for (const WritePiece& piece : pieces_around(enabled_rows, sizes, kept)) {
        const PieceFile file = piece_file(piece, run.files_path());
        // A single piece that cannot be made stops the write, so no partial set of pieces is ever
        // written.
        if (file.path.isEmpty()) {
            _host.log("\n== Could not cut the file around the kept settings: " + file.error +
                      ". Nothing was written.\n");
            return std::nullopt;
        }
        images << WriteImage{flash_hex(piece.address), file.path};
        piece_sizes << WriteProgress::File{piece.address, piece.length};
    }

    // When everything falls inside kept ranges, no images exist and no write progress is set up.
    // The plan is still returned along with `erase_first`.
    if (images.isEmpty()) {
        _host.log("\n== Everything to write lies in the kept settings: nothing is written.\n");
    } else {
        run.write_progress.emplace(piece_sizes);
    }
    _host.reset_progress();  // the table read reached 100 %
    return writes_around_kept_plan(_host.form(), kept, images, erase_first);
}
