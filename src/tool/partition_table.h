#pragma once

#include <QByteArray>
#include <QList>
#include <QString>
#include <optional>

// ESP-IDF's partition table: 32-byte entries from the table's offset (0x8000
// unless a build names another), an optional MD5 entry, 0xFF bytes after.
inline constexpr quint32 DEFAULT_PARTITION_TABLE_OFFSET = 0x8000;
inline constexpr int PARTITION_TABLE_MAX_BYTES = 0xC00;

struct Partition {
    QString label;
    quint8 type = 0;  // 0x00 app, 0x01 data
    quint8 subtype = 0;
    quint32 offset = 0;
    quint32 size = 0;
    quint32 flags = 0;  // bit 0 encrypted, bit 1 read-only

    QString type_name() const;     // "app", "data" or the number
    QString subtype_name() const;  // "factory", "ota_3", "nvs", ... or the number
    bool encrypted() const { return flags & 1u; }
    bool read_only() const { return flags & 2u; }
};

struct PartitionTable {
    QList<Partition> entries;
    bool has_md5 = false;
    bool md5_matches = false;
};

struct PartitionTableOutcome {
    std::optional<PartitionTable> table;
    // Why there is no table ("no partition table at 0x8000", "entry 3 is
    // truncated", ...), when `table` is empty.
    QString error;
};

PartitionTableOutcome parse_partition_table(const QByteArray& bytes, quint32 table_offset);

// The partition holding `address`, if any.
std::optional<Partition> partition_at(const PartitionTable& table, quint32 address);

// A table file as a build leaves it (partitions.bin, partition-table.bin),
// to be written at `table_offset`; the error says what is wrong with it.
PartitionTableOutcome read_partition_table_file(const QString& path, quint32 table_offset);

// The app partitions, in the table's order.
QList<Partition> app_partitions(const PartitionTable& table);
// Where a freshly written app boots from: the factory partition, else
// ota_0 (as ESP-IDF's bootloader and PlatformIO take it).
std::optional<Partition> boot_app_partition(const PartitionTable& table);
// The OTA data partition, which names the app to boot when it is not blank.
std::optional<Partition> ota_data_partition(const PartitionTable& table);
