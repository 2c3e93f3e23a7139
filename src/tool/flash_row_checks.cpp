/*
 * Checks the enabled flash rows before a write and returns one line per problem. Each enabled
 * row's file is opened first. A row whose file fails gives one line and takes no further part. A
 * readable row is then checked on its own for alignment, chip match and fit in the flash. Rows
 * with bytes go on to the checks across rows: app images against the first partition table that
 * parses, then sector overlaps between every pair. Nothing is changed; the lines come out in that
 * order.
 */
#include "tool/flash_row_checks.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <algorithm>

#include "tool/chip_facts.h"
#include "tool/image_header_peek.h"
#include "tool/partition_table.h"

namespace {

// A power of two, which the masks in CheckedRow rely on.
constexpr quint64 SECTOR = 0x1000;
// Where one chip family or another keeps its bootloader.
constexpr quint32 BOOTLOADER_ADDRESSES[] = {0x0, 0x1000};

QString hex(quint64 value) {
    return "0x" + QString::number(value, 16);
}

// "4MB", as the window names flash sizes, where it is a whole number of them.
QString size_text(quint64 bytes) {
    // 0x400000 gives "4MB", 0x180000 gives "1536KB", and 1000 gives "1000 bytes".
    if (bytes % (1024 * 1024) == 0) {
        return QString::number(bytes / (1024 * 1024)) + "MB";
    }
    if (bytes % 1024 == 0) {
        return QString::number(bytes / 1024) + "KB";
    }
    return QString::number(bytes) + " bytes";
}

QString shown(const QString& path) {
    return QDir::toNativeSeparators(path);
}

// An enabled row with what its file turned out to be.
struct CheckedRow {
    // Points into the caller's rows, so a CheckedRow must not outlive that list.
    const FlashRow* row;
    quint64 size;
    QByteArray header;
    // The sectors its write erases: [start, end).
    quint64 start() const { return row->address & ~(SECTOR - 1); }
    // Rounded out to whole sectors, as erasing goes. A row at 0x10800 with 0x1801 bytes has start
    // 0x10000 and end 0x12800 rounded up to 0x13000.
    quint64 end() const { return (row->address + size + SECTOR - 1) & ~(SECTOR - 1); }
};

// The problem with the row's file, or empty; `header` is filled when it reads.
QString file_problem(const FlashRow& row, QByteArray& header, quint64& size) {
    const QFileInfo info(row.path);
    // Tested first, so the line names the address rather than an empty path.
    if (row.path.isEmpty()) {
        return QString("The row at %1 names no file.").arg(hex(row.address));
    }
    if (!info.exists()) {
        return shown(row.path) + " (at " + hex(row.address) + ") does not exist.";
    }
    if (!info.isFile()) {
        return shown(row.path) + " (at " + hex(row.address) + ") is not a file.";
    }
    QFile file(row.path);
    if (!file.open(QIODevice::ReadOnly)) {
        return shown(row.path) + " (at " + hex(row.address) +
               ") cannot be read: " + file.errorString() + ".";
    }
    // A file shorter than the peek gives a shorter header; peek_image_header copes with that.
    header = file.read(IMAGE_HEADER_PEEK_BYTES);
    size = static_cast<quint64>(file.size());
    return {};
}

// True at 0x0 or 0x1000 whatever the selected chip, since either one is some family's bootloader
// address.
bool at_a_bootloader_address(const FlashRow& row) {
    return std::find(std::begin(BOOTLOADER_ADDRESSES), std::end(BOOTLOADER_ADDRESSES),
                     row.address) != std::end(BOOTLOADER_ADDRESSES);
}

void check_image_for_chip(const FlashRow& row, const QByteArray& header, const QString& chip,
                          QStringList& problems) {
    const ImageHeaderPeek peek = peek_image_header(header);
    const ChipFacts* selected = chip_named_by_word(chip);
    // Nothing to compare when the file is no image or the chip word is not in the chip table.
    if (!peek.image_magic || selected == nullptr) {
        return;
    }
    // Both ids must be known: an image without the extended header, or a selected ESP8266, skips
    // this check. An id missing from the chip table is shown as a number.
    if (peek.chip_id && selected->image_chip_id && *peek.chip_id != *selected->image_chip_id) {
        const ChipFacts* named = chip_named_by_image_id(*peek.chip_id);
        problems << shown(row.path) + " (at " + hex(row.address) + ") is an image for " +
                        (named ? "the " + named->name
                               : "chip id " + QString::number(*peek.chip_id)) +
                        ", not for the selected " + selected->name + ".";
    }
    // Only images reach here, so an image at 0x0 for the ESP32 (0x1000) is flagged, as is one at
    // 0x1000 for the ESP32-S3 (0x0).
    if (at_a_bootloader_address(row) && row.address != selected->bootloader_address) {
        problems << shown(row.path) + " at " + hex(row.address) +
                        " looks like a bootloader, but the " + selected->name +
                        " starts its bootloader from " + hex(selected->bootloader_address) + ".";
    }
}

// The bootloader finds an app only at an app partition of the table: an
// app written anywhere else leaves a board that boots nothing (or an old
// app) after a write that verified.
void check_apps_at_app_partitions(const QList<CheckedRow>& rows, QStringList& problems) {
    // Like the rows, table_row points into the list it was found in.
    const CheckedRow* table_row = nullptr;
    std::optional<PartitionTable> table;
    for (const CheckedRow& candidate : rows) {
        // A cheap test on the first two bytes, then a full parse at the row's address. The first
        // row that parses is the table, and any later ones are ignored.
        if (candidate.header.startsWith("\xAA\x50")) {
            const PartitionTableOutcome read =
                read_partition_table_file(candidate.row->path, candidate.row->address);
            if (read.table) {
                table_row = &candidate;
                table = read.table;
                break;
            }
        }
    }
    // With no table among the rows, there is nothing to check the apps against.
    if (!table) {
        return;
    }
    const QList<Partition> apps = app_partitions(*table);
    QStringList starts;
    for (const Partition& app : apps) {
        starts << hex(app.offset);
    }
    for (const CheckedRow& candidate : rows) {
        const FlashRow& row = *candidate.row;
        // Rows that are not images, the table itself among them, are skipped. So are images at 0x0
        // or 0x1000, which are taken as bootloaders.
        if (!peek_image_header(candidate.header).image_magic || at_a_bootloader_address(row)) {
            continue;
        }
        // Only an exact start counts: an app placed inside a partition but past its start is still
        // reported.
        const bool starts_an_app =
            std::any_of(apps.cbegin(), apps.cend(),
                        [&](const Partition& app) { return app.offset == row.address; });
        if (!starts_an_app) {
            problems << shown(row.path) + " (an app image at " + hex(row.address) +
                            ") does not start at an app partition of " +
                            shown(table_row->row->path) +
                            (apps.isEmpty()
                                 ? QString(", which has none.")
                                 : ", whose app partitions start at " + starts.join(", ") + ".");
        }
    }
}

}  // namespace

QStringList check_flash_rows(const FlashRows& rows, const QString& chip,
                             std::optional<quint64> flash_size_bytes) {
    QStringList problems;
    QList<CheckedRow> readable;
    for (const FlashRow& row : rows) {
        if (!row.enabled) {
            continue;
        }
        QByteArray header;
        quint64 size = 0;
        // An unreadable row gives only this line and is left out of every later check.
        if (const QString problem = file_problem(row, header, size); !problem.isEmpty()) {
            problems << problem;
            continue;
        }
        // A misaligned row is still checked further, and its overlaps are judged on whole sectors.
        if (row.address % SECTOR != 0) {
            problems << shown(row.path) + " is at " + hex(row.address) +
                            ", which is not a multiple of 4 KiB (0x1000).";
        }
        check_image_for_chip(row, header, chip, problems);
        // For a 4MB flash (0x400000), 0x20000 bytes at 0x3F0000 end at 0x410000 and are reported.
        // The sum is 64-bit, so it cannot wrap.
        if (flash_size_bytes && row.address + size > *flash_size_bytes) {
            problems << shown(row.path) + " (" + QString::number(size) + " bytes at " +
                            hex(row.address) + ") ends at " + hex(row.address + size) +
                            ", past the end of the " + size_text(*flash_size_bytes) + " flash.";
        }
        // Empty files write nothing, so they take no part in the app or overlap checks.
        if (size > 0) {
            readable << CheckedRow{&row, size, header};
        }
    }
    // Its lines follow all the per-row lines.
    check_apps_at_app_partitions(readable, problems);
    // Every pair: the table is short, and each overlap is named once.
    for (qsizetype i = 0; i < readable.size(); ++i) {
        for (qsizetype j = i + 1; j < readable.size(); ++j) {
            const CheckedRow& a = readable[i];
            const CheckedRow& b = readable[j];
            // Compared on sectors, not bytes: 0x100 bytes at 0x0 and a file at 0x800 both touch
            // sector 0x0, so they are reported as overlapping at 0x0-0xfff.
            const quint64 from = std::max(a.start(), b.start());
            const quint64 to = std::min(a.end(), b.end());
            if (from < to) {
                problems << shown(a.row->path) + " and " + shown(b.row->path) + " overlap at " +
                                hex(from) + "-" + hex(to - 1) + ".";
            }
        }
    }
    return problems;
}
