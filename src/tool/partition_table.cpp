/*
 * Parses ESP-IDF partition table bytes into Partition entries and answers lookups on a parsed
 * table. parse_partition_table walks 32-byte slots, stops at an 0xFFFF marker or when the area is
 * full, then hands the entries to layout_problem. Any failure returns no table and a message
 * naming the entry by number and flash address. read_partition_table_file reads a file into the
 * same parser. The lookup functions scan entries in table order, so the first match wins.
 */
#include "tool/partition_table.h"

#include <QCryptographicHash>
#include <QFile>
#include <QtEndian>
#include <algorithm>

namespace {

constexpr int ENTRY_BYTES = 32;
constexpr int LABEL_BYTES = 16;
// 0xC00 / 32 gives 96 slots; keeping one for the MD5 entry leaves at most 95 partitions.
constexpr int MAX_ENTRIES = PARTITION_TABLE_MAX_BYTES / ENTRY_BYTES - 1;  // one slot for the MD5
// ESP-IDF's 0x50AA, stored little-endian: an entry starts with the bytes aa 50.
constexpr quint16 ENTRY_MAGIC = 0x50AA;
// An MD5 entry is this magic, then 14 bytes of 0xFF padding, then a 16-byte digest: 2 + 14 + 16 =
// 32 bytes.
constexpr quint16 MD5_MAGIC = 0xEBEB;
// Erased flash reads as 0xFF, so 0xFFFF where an entry would start ends the table.
constexpr quint16 END_MAGIC = 0xFFFF;
constexpr int MD5_PADDING_BYTES = 14;
constexpr quint8 APP_TYPE = 0x00;
constexpr quint8 DATA_TYPE = 0x01;
constexpr quint8 FACTORY_SUBTYPE = 0x00;
constexpr quint8 OTA_0_SUBTYPE = 0x10;
constexpr quint8 OTA_DATA_SUBTYPE = 0x00;

// Lowercase hex with no padding, such as 0x8000; every message uses it.
QString hex(quint64 value) {
    return "0x" + QString::number(value, 16);
}

QString describe(const Partition& partition) {
    return QString("'%1' at %2").arg(partition.label, hex(partition.offset));
}

// Entries are numbered from 1 and located by address, so a message names
// the bytes a person can look at in a dump.
QString entry_name(int index, quint32 table_offset) {
    // index is zero-based: index 2 with the table at 0x8000 gives "entry 3 (at 0x8040)".
    return QString("entry %1 (at %2)").arg(index + 1).arg(hex(table_offset + index * ENTRY_BYTES));
}

// Entry layout: magic at byte 0, type at 2, subtype at 3, offset at 4, size at 8, label at 12–27,
// flags at 28; all numbers are little-endian.
Partition decode_entry(const char* entry) {
    const auto* bytes = reinterpret_cast<const uchar*>(entry);
    Partition partition;
    partition.type = bytes[2];
    partition.subtype = bytes[3];
    partition.offset = qFromLittleEndian<quint32>(bytes + 4);
    partition.size = qFromLittleEndian<quint32>(bytes + 8);
    // The label ends at its first NUL; a label that fills all 16 bytes has no NUL and is taken
    // whole.
    const QByteArray label(entry + 12, LABEL_BYTES);
    const qsizetype end = label.indexOf('\0');
    partition.label = QString::fromUtf8(end < 0 ? label : label.left(end));
    partition.flags = qFromLittleEndian<quint32>(bytes + 28);
    return partition;
}

// Partitions may be listed in any order (a table made from a CSV with
// explicit offsets keeps its rows' order), but none may overlap another or
// cover the table itself.
QString layout_problem(const QList<Partition>& entries, quint32 table_offset) {
    // Held in 64 bits so that a table near 4 GiB does not wrap.
    const quint64 table_end = quint64(table_offset) + PARTITION_TABLE_MAX_BYTES;
    QList<Partition> by_offset = entries;
    // Sorting a copy by offset means each partition only needs checking against the one before it.
    // If two partitions overlap, some neighbouring pair does, so the first overlap is still found.
    // The stable sort keeps equal offsets in table order.
    std::stable_sort(by_offset.begin(), by_offset.end(),
                     [](const Partition& a, const Partition& b) { return a.offset < b.offset; });
    for (qsizetype i = 0; i < by_offset.size(); ++i) {
        const Partition& entry = by_offset.at(i);
        const quint64 end = quint64(entry.offset) + entry.size;
        // An end of exactly 0x100000000 passes, so a partition may reach the top of the 32-bit
        // space.
        if (end > 0x100000000ull) {
            return describe(entry) + " runs past the 4 GiB address space";
        }
        // Ranges are half-open: a partition at 0x7000 with size 0x1000 ends at 0x8000 and does not
        // touch a table at 0x8000.
        if (entry.offset < table_end && end > table_offset) {
            return describe(entry) + " overlaps the partition table at " + hex(table_offset);
        }
        if (i == 0) {
            continue;
        }
        const Partition& before = by_offset.at(i - 1);
        // Example: a partition at 0x9000 with size 0x6000 ends at 0xF000, so a partition at 0xE000
        // overlaps it.
        if (entry.offset < quint64(before.offset) + before.size) {
            return describe(entry) + " overlaps " + describe(before) + " (which ends at " +
                   hex(quint64(before.offset) + before.size) + ")";
        }
    }
    return {};
}

}  // namespace

// Only app and data are named; any other type shows as hex.
QString Partition::type_name() const {
    switch (type) {
        case 0x00:
            return "app";
        case 0x01:
            return "data";
        default:
            return hex(type);
    }
}

QString Partition::subtype_name() const {
    if (type == 0x00) {
        if (subtype == 0x00) {
            return "factory";
        }
        // The 16 OTA app subtypes: 0x13 gives "ota_3".
        if (subtype >= 0x10 && subtype <= 0x1F) {
            return "ota_" + QString::number(subtype - 0x10);
        }
        if (subtype == 0x20) {
            return "test";
        }
    } else if (type == 0x01) {
        switch (subtype) {
            case 0x00:
                return "ota";
            case 0x01:
                return "phy";
            case 0x02:
                return "nvs";
            case 0x03:
                return "coredump";
            case 0x04:
                return "nvs_keys";
            case 0x05:
                return "efuse";
            case 0x80:
                return "esphttpd";
            case 0x81:
                return "fat";
            case 0x82:
                return "spiffs";
            case 0x83:
                return "littlefs";
            default:
                break;
        }
    }
    // Any pair not named above, including other app subtypes, falls through to hex.
    return hex(subtype);
}

PartitionTableOutcome parse_partition_table(const QByteArray& bytes, quint32 table_offset) {
    // Bytes past the table area are ignored, so a longer dump can be passed in.
    const QByteArray area = bytes.left(PARTITION_TABLE_MAX_BYTES);
    const QString none = "no partition table at " + hex(table_offset);
    PartitionTable table;
    int index = 0;
    // Each pass reads one 32-byte slot. An MD5 entry moves on to the next slot so that a partition
    // placed after it is caught.
    for (;; ++index) {
        const qsizetype start = qsizetype(index) * ENTRY_BYTES;
        // The 95-partition limit below means a full last slot can only be the MD5 entry.
        if (start == PARTITION_TABLE_MAX_BYTES) {
            break;  // a full table needs no end marker
        }
        const qsizetype left = area.size() - start;
        // The bytes ran out before an end marker: with nothing read at all there is no table,
        // otherwise the table is truncated.
        if (left <= 0) {
            if (index == 0) {
                return {std::nullopt, none + " (nothing was read)"};
            }
            return {std::nullopt, "the partition table is truncated: it stops after " +
                                      entry_name(index - 1, table_offset) +
                                      " without an end marker"};
        }
        // Two bytes are enough for the magic, so an end marker is accepted even when fewer than 32
        // bytes remain.
        if (left < 2) {
            return {std::nullopt, "the partition table is truncated: " +
                                      entry_name(index, table_offset) + " has only 1 of 32 bytes"};
        }
        const quint16 magic = qFromLittleEndian<quint16>(area.constData() + start);
        if (magic == END_MAGIC) {
            break;
        }
        // Any slot other than the end needs all 32 bytes; 20 bytes left gives "has only 20 of 32
        // bytes".
        if (left < ENTRY_BYTES) {
            return {std::nullopt,
                    QString("the partition table is truncated: %1 has only %2 of 32 bytes")
                        .arg(entry_name(index, table_offset))
                        .arg(left)};
        }
        const char* entry = area.constData() + start;
        if (magic == MD5_MAGIC) {
            if (table.has_md5) {
                return {std::nullopt, entry_name(index, table_offset) + " is a second MD5 entry"};
            }
            if (QByteArray(entry + 2, MD5_PADDING_BYTES) != QByteArray(MD5_PADDING_BYTES, '\xFF')) {
                return {std::nullopt,
                        entry_name(index, table_offset) + " is an MD5 entry with damaged padding"};
            }
            table.has_md5 = true;
            // The digest covers every byte before the MD5 slot, so all the partition entries. A
            // mismatch only clears md5_matches; the table is still returned.
            const QByteArray digest =
                QCryptographicHash::hash(area.left(start), QCryptographicHash::Md5);
            table.md5_matches = digest == QByteArray(entry + 2 + MD5_PADDING_BYTES, 16);
            continue;
        }
        if (magic != ENTRY_MAGIC) {
            // A bad first slot means there is no table at all, and the message shows its first two
            // bytes.
            if (index == 0) {
                return {std::nullopt, QString("%1 (it starts with %2 %3, not aa 50)")
                                          .arg(none)
                                          .arg(quint8(entry[0]), 2, 16, QChar('0'))
                                          .arg(quint8(entry[1]), 2, 16, QChar('0'))};
            }
            return {std::nullopt, QString("%1 has an unknown magic 0x%2")
                                      .arg(entry_name(index, table_offset))
                                      .arg(magic, 4, 16, QChar('0'))};
        }
        // A partition after the MD5 entry would lie outside the digest, so it is refused.
        if (table.has_md5) {
            return {std::nullopt, entry_name(index, table_offset) + " follows the MD5 entry"};
        }
        if (table.entries.size() == MAX_ENTRIES) {
            return {std::nullopt,
                    QString("the partition table has more than %1 entries").arg(MAX_ENTRIES)};
        }
        table.entries << decode_entry(entry);
    }
    // A table whose first slot is the end marker or the MD5 entry gives no table.
    if (table.entries.isEmpty()) {
        return {std::nullopt, none + (table.has_md5 ? " (only an MD5 entry)" : "")};
    }
    const QString problem = layout_problem(table.entries, table_offset);
    if (!problem.isEmpty()) {
        return {std::nullopt, problem};
    }
    return {table, {}};
}

std::optional<Partition> partition_at(const PartitionTable& table, quint32 address) {
    const auto found =
        std::find_if(table.entries.cbegin(), table.entries.cend(), [&](const Partition& entry) {
            // The end is computed in 64 bits so it cannot wrap at 4 GiB. layout_problem has ruled
            // out overlaps, so at most one entry can match.
            return address >= entry.offset && quint64(address) < quint64(entry.offset) + entry.size;
        });
    if (found == table.entries.cend()) {
        return std::nullopt;
    }
    return *found;
}

PartitionTableOutcome read_partition_table_file(const QString& path, quint32 table_offset) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        // The message carries no path.
        return {std::nullopt, "cannot be read: " + file.errorString()};
    }
    // At most 0xC00 bytes are read; a shorter file reaches the parser's truncation checks.
    return parse_partition_table(file.read(PARTITION_TABLE_MAX_BYTES), table_offset);
}

QList<Partition> app_partitions(const PartitionTable& table) {
    QList<Partition> apps;
    for (const Partition& entry : table.entries) {
        if (entry.type == APP_TYPE) {
            apps << entry;
        }
    }
    return apps;
}

namespace {

// The first entry in table order with this type and subtype.
std::optional<Partition> first_of(const PartitionTable& table, quint8 type, quint8 subtype) {
    for (const Partition& entry : table.entries) {
        if (entry.type == type && entry.subtype == subtype) {
            return entry;
        }
    }
    return std::nullopt;
}

}  // namespace

std::optional<Partition> boot_app_partition(const PartitionTable& table) {
    // Factory wins over ota_0 wherever each one sits in the table.
    if (auto factory = first_of(table, APP_TYPE, FACTORY_SUBTYPE)) {
        return factory;
    }
    return first_of(table, APP_TYPE, OTA_0_SUBTYPE);
}

std::optional<Partition> ota_data_partition(const PartitionTable& table) {
    return first_of(table, DATA_TYPE, OTA_DATA_SUBTYPE);
}
