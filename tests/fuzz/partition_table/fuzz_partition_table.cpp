// A partition table read from a board, and what the window computes from
// it: whatever the bytes, a table that parses has partitions that neither
// overlap each other nor the table, the kept regions lie inside its nvs
// partitions, and "erase everything but the kept ones" erases whole sectors
// inside the flash and never a kept byte.

#include <QByteArray>
#include <cstddef>
#include <cstdint>

#include "fuzz/fuzz_check.h"
#include "fuzz/fuzz_input.h"
#include "tool/kept_regions.h"
#include "tool/partition_table.h"

namespace {

constexpr quint64 SECTOR = 0x1000;

bool inside(quint64 offset, quint64 size, quint64 from, quint64 to) {
    return offset >= from && offset + size <= to;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    FuzzInput input(data, size);
    // Tables sit at 0x8000 or wherever a build moved them; flashes are 1 to
    // 128 MB, or something odd from a broken flash id.
    const quint32 table_offset = input.flag() ? 0x8000 : input.u32() & ~0xFFFu;
    const quint64 flash_size = input.flag() ? (quint64{1} << (20 + input.pick(8))) : input.u32();
    const QByteArray bytes = input.rest();

    const PartitionTableOutcome outcome = parse_partition_table(bytes, table_offset);
    FUZZ_CHECK(outcome.table.has_value() != !outcome.error.isEmpty());
    if (!outcome.table) {
        return 0;
    }
    const PartitionTable& table = *outcome.table;
    FUZZ_CHECK(!table.entries.isEmpty());
    const quint64 table_end = quint64{table_offset} + PARTITION_TABLE_MAX_BYTES;
    for (qsizetype i = 0; i < table.entries.size(); ++i) {
        const Partition& a = table.entries[i];
        const quint64 a_end = quint64{a.offset} + a.size;
        FUZZ_CHECK(a_end <= 0x100000000ull);
        FUZZ_CHECK(a.size == 0 || a_end <= table_offset || a.offset >= table_end);
        for (qsizetype j = i + 1; j < table.entries.size(); ++j) {
            const Partition& b = table.entries[j];
            FUZZ_CHECK(a.size == 0 || b.size == 0 || a_end <= b.offset ||
                       quint64{b.offset} + b.size <= a.offset);
        }
        FUZZ_CHECK(partition_at(table, a.offset).has_value() || a.size == 0);
    }
    for (const Partition& app : app_partitions(table)) {
        FUZZ_CHECK(app.type == 0x00);
    }
    if (const auto boot = boot_app_partition(table)) {
        FUZZ_CHECK(boot->type == 0x00);
    }
    if (const auto ota = ota_data_partition(table)) {
        FUZZ_CHECK(ota->type == 0x01 && ota->subtype == 0x00);
    }

    const QList<FlashRange> kept = kept_ranges(table);
    for (const FlashRange& range : kept) {
        const auto holder = partition_at(table, range.offset);
        FUZZ_CHECK(range.size == 0 || holder.has_value());
        if (holder) {
            FUZZ_CHECK(inside(range.offset, range.size, holder->offset,
                              quint64{holder->offset} + holder->size));
        }
    }
    for (const FlashRange& erase : erase_ranges_around(flash_size, kept)) {
        FUZZ_CHECK(erase.offset % SECTOR == 0 && erase.size % SECTOR == 0 && erase.size > 0);
        FUZZ_CHECK(inside(erase.offset, erase.size, 0, flash_size));
        for (const FlashRange& range : kept) {
            FUZZ_CHECK(range.size == 0 || quint64{erase.offset} + erase.size <= range.offset ||
                       quint64{range.offset} + range.size <= erase.offset);
        }
    }
    return 0;
}
