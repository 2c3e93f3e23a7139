// Reading ESP-IDF partition tables as they sit in flash at 0x8000.

#include <QCryptographicHash>
#include <QTest>
#include <QtEndian>

#include "tool/partition_table.h"

namespace {

// One row of a partition CSV, used as input for entry_bytes. Flags default to 0, so only the rows
// that set them mark a partition encrypted or read-only.
struct Row {
    QByteArray label;
    quint8 type;
    quint8 subtype;
    quint32 offset;
    quint32 size;
    quint32 flags = 0;
};

using Rows = QList<Row>;

QByteArray entry_bytes(const Row& row) {
    QByteArray entry(32, '\0');
    auto* bytes = reinterpret_cast<uchar*>(entry.data());
    bytes[0] = 0xAA;
    bytes[1] = 0x50;
    bytes[2] = row.type;
    bytes[3] = row.subtype;
    qToLittleEndian<quint32>(row.offset, bytes + 4);
    qToLittleEndian<quint32>(row.size, bytes + 8);
    // replace() swaps label-sized bytes in place, so the entry stays 32 bytes long. The zero bytes
    // left after a label of fewer than 16 bytes end it.
    entry.replace(12, row.label.size(), row.label);
    qToLittleEndian<quint32>(row.flags, bytes + 28);
    return entry;
}

// This builds the MD5 entry: two 0xEB bytes, fourteen 0xFF bytes, then the 16-byte MD5 of every
// entry before it, for 32 bytes in all.
QByteArray md5_entry(const QByteArray& before) {
    return QByteArray("\xEB\xEB") + QByteArray(14, '\xFF') +
           QCryptographicHash::hash(before, QCryptographicHash::Md5);
}

// None leaves the MD5 entry out. Right hashes the entries before it. Wrong hashes them with an
// extra byte, so the digest can never match.
enum class Md5 { None, Right, Wrong };

// The table as gen_esp32part lays it out: entries, the MD5 entry, then 0xFF
// up to 0xC00 bytes.
QByteArray table_bytes(const Rows& rows, Md5 md5 = Md5::Right) {
    QByteArray bytes;
    for (const Row& row : rows) {
        bytes += entry_bytes(row);
    }
    if (md5 == Md5::Right) {
        bytes += md5_entry(bytes);
    } else if (md5 == Md5::Wrong) {
        // The "x" is appended only to the copy that is hashed; the table bytes themselves stay as
        // they were.
        bytes += md5_entry(bytes + "x");
    }
    // Padding with 0xFF up to PARTITION_TABLE_MAX_BYTES makes the first entry after the last real
    // one start with 0xFF bytes. The reader takes those bytes as the end of the table.
    return bytes.leftJustified(PARTITION_TABLE_MAX_BYTES, '\xFF');
}

constexpr quint32 MiB = 0x100000;

// ESP-IDF's partitions_singleapp.csv and partitions_two_ota.csv.
const Rows SINGLE_APP = {
    {"nvs", 0x01, 0x02, 0x9000, 0x6000},
    {"phy_init", 0x01, 0x01, 0xF000, 0x1000},
    {"factory", 0x00, 0x00, 0x10000, MiB},
};
// The app subtypes 0x10 and 0x11 are the ones that names_types_and_subtypes expects to print as
// ota_0 and ota_1.
const Rows TWO_OTA = {
    {"nvs", 0x01, 0x02, 0x9000, 0x4000},      {"otadata", 0x01, 0x00, 0xD000, 0x2000},
    {"phy_init", 0x01, 0x01, 0xF000, 0x1000}, {"factory", 0x00, 0x00, 0x10000, MiB},
    {"ota_0", 0x00, 0x10, 0x110000, MiB},     {"ota_1", 0x00, 0x11, 0x210000, MiB},
};

// This builds count data entries of subtype 0x81, each 0x1000 long and laid end to end from
// 0x10000, so none overlap. Entry i is labelled part<i>; for example, entry 94 starts at 0x10000 +
// 94 * 0x1000 = 0x6E000.
Rows many_rows(int count) {
    Rows rows;
    for (int i = 0; i < count; ++i) {
        rows << Row{"part" + QByteArray::number(i), 0x01, 0x81, quint32(0x10000 + i * 0x1000),
                    0x1000};
    }
    return rows;
}

// Each entry becomes "label type subtype 0xoffset 0xsize". QString::arg with base 16 writes
// lowercase digits, which is why the expected lines say 0xf000, not 0xF000.
QStringList described(const PartitionTable& table) {
    QStringList lines;
    for (const Partition& entry : table.entries) {
        lines << QString("%1 %2 %3 0x%4 0x%5")
                     .arg(entry.label, entry.type_name(), entry.subtype_name())
                     .arg(entry.offset, 0, 16)
                     .arg(entry.size, 0, 16);
    }
    return lines;
}

}  // namespace

class PartitionTableTest : public QObject {
    Q_OBJECT

  private slots:
    void reads_the_fixtures_data() {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<QStringList>("entries");
        QTest::addColumn<bool>("has_md5");
        QTest::addColumn<bool>("md5_matches");

        // The phy_init entry has the subtype name phy, and the otadata entry the subtype name ota,
        // because the names come from subtype_name(), not from the label.
        const QStringList single = {"nvs data nvs 0x9000 0x6000", "phy_init data phy 0xf000 0x1000",
                                    "factory app factory 0x10000 0x100000"};
        const QStringList two_ota = {
            "nvs data nvs 0x9000 0x4000",        "otadata data ota 0xd000 0x2000",
            "phy_init data phy 0xf000 0x1000",   "factory app factory 0x10000 0x100000",
            "ota_0 app ota_0 0x110000 0x100000", "ota_1 app ota_1 0x210000 0x100000"};
        QTest::newRow("single app") << table_bytes(SINGLE_APP) << single << true << true;
        QTest::newRow("two OTA") << table_bytes(TWO_OTA) << two_ota << true << true;
        // A wrong digest is not an error. The entries are still returned, with has_md5 true and
        // md5_matches false.
        QTest::newRow("bad MD5: entries still read, the mismatch is reported")
            << table_bytes(SINGLE_APP, Md5::Wrong) << single << true << false;
        QTest::newRow("no MD5 entry")
            << table_bytes(SINGLE_APP, Md5::None) << single << false << false;
        // The fixture is already 0xC00 bytes long, so the 0x1000 bytes of 0x50 after it lie past
        // the table and are never read as entries.
        QTest::newRow("more bytes than the table: only 0xC00 count")
            << table_bytes(SINGLE_APP) + QByteArray(0x1000, '\x50') << single << true << true;
        // Three entries plus the MD5 entry take 4 * 32 = 128 bytes, and the 2 extra bytes are the
        // 0xFF start of the next entry. A read shorter than 0xC00 is therefore accepted when it
        // reaches that end marker; compare the truncation errors below.
        QTest::newRow("short read that ends with the end marker")
            << table_bytes(SINGLE_APP).left(4 * 32 + 2) << single << true << true;
    }
    void reads_the_fixtures() {
        QFETCH(QByteArray, bytes);
        QFETCH(QStringList, entries);
        QFETCH(bool, has_md5);
        QFETCH(bool, md5_matches);

        // The table offset is given so that error messages and the overlap check against the table
        // itself can name addresses.
        const PartitionTableOutcome outcome = parse_partition_table(bytes, 0x8000);
        QVERIFY2(outcome.table, qPrintable(outcome.error));
        QCOMPARE(outcome.error, QString());
        QCOMPARE(described(*outcome.table), entries);
        QCOMPARE(outcome.table->has_md5, has_md5);
        QCOMPARE(outcome.table->md5_matches, md5_matches);
    }

    // The byte layout pinned by hand, so the fixture builder above cannot
    // share a mistake with the reader.
    void reads_an_entry_written_out_by_hand() {
        // fromHex skips the spaces. The fields read in turn as magic aa 50, type 01 and subtype
        // 82, offset 0x400000 and size 0x180000 (both little-endian), sixteen label bytes that the
        // test expects to read as storage, and flags 3. With flags 3, both encrypted() and
        // read_only() hold.
        const QByteArray entry = QByteArray::fromHex(
            "aa50 0182 00004000 00001800 73746f726167650000000000000000 00 03000000");
        QCOMPARE(entry.size(), 32);
        const PartitionTableOutcome outcome =
            parse_partition_table(entry + QByteArray(32, '\xFF'), 0x8000);
        QVERIFY2(outcome.table, qPrintable(outcome.error));
        const Partition partition = outcome.table->entries.value(0);
        QCOMPARE(partition.label, QString("storage"));
        QCOMPARE(partition.type_name(), QString("data"));
        QCOMPARE(partition.subtype_name(), QString("spiffs"));
        QCOMPARE(partition.offset, 0x400000u);
        QCOMPARE(partition.size, 0x180000u);
        QVERIFY(partition.encrypted());
        QVERIFY(partition.read_only());
    }

    // 95 entries plus the MD5 entry take 96 * 32 = 3072 = 0xC00 bytes, which fills the table
    // exactly. 96 plain entries fill the same space, leaving no room for an MD5 entry or an end
    // marker, and this is rejected.
    void holds_95_entries_and_no_more_data() {
        QTest::addColumn<int>("count");
        QTest::addColumn<QString>("error");
        QTest::newRow("95 entries and the MD5 fill the table") << 95 << QString();
        QTest::newRow("96 entries") << 96 << "the partition table has more than 95 entries";
    }
    void holds_95_entries_and_no_more() {
        QFETCH(int, count);
        QFETCH(QString, error);
        QByteArray bytes;
        for (const Row& row : many_rows(count)) {
            bytes += entry_bytes(row);
        }
        // Only the 95-entry case gets an MD5 entry, so both cases come to exactly 0xC00 bytes, as
        // the next check requires.
        if (count == 95) {
            bytes += md5_entry(bytes);
        }
        QCOMPARE(bytes.size(), PARTITION_TABLE_MAX_BYTES);

        const PartitionTableOutcome outcome = parse_partition_table(bytes, 0x8000);
        QCOMPARE(outcome.error, error);
        if (error.isEmpty()) {
            QVERIFY(outcome.table);
            QCOMPARE(outcome.table->entries.size(), 95);
            QCOMPARE(outcome.table->entries.last().label, QString("part94"));
            QVERIFY(outcome.table->md5_matches);
        }
    }

    // Offsets given in a CSV keep its rows' order in the table.
    void reads_rows_listed_out_of_address_order() {
        // The entries keep their written order, with factory first. partition_at still finds nvs
        // by address, so lookup does not rely on the entries being sorted.
        const PartitionTableOutcome outcome =
            parse_partition_table(table_bytes({{"factory", 0x00, 0x00, 0x10000, MiB},
                                               {"nvs", 0x01, 0x02, 0x9000, 0x6000}}),
                                  0x8000);
        QVERIFY2(outcome.table, qPrintable(outcome.error));
        QCOMPARE(outcome.table->entries.size(), 2);
        QCOMPARE(outcome.table->entries.at(0).label, QString("factory"));
        QCOMPARE(partition_at(*outcome.table, 0x9000)->label, QString("nvs"));
    }

    void says_what_is_wrong_data() {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<quint32>("table_offset");
        QTest::addColumn<QString>("error");

        const QByteArray good = table_bytes(SINGLE_APP);
        // Erased flash reads as 0xFF throughout, so the very first entry is an end marker and no
        // table is found. The message names the offset that was passed in.
        QTest::newRow("erased flash")
            << QByteArray(0xC00, '\xFF') << 0x8000u << "no partition table at 0x8000";
        QTest::newRow("another table offset")
            << QByteArray(0xC00, '\xFF') << 0x10000u << "no partition table at 0x10000";
        // An empty read gets its own wording, separate from erased flash.
        QTest::newRow("nothing read")
            << QByteArray() << 0x8000u << "no partition table at 0x8000 (nothing was read)";
        // The message quotes the first two bytes found against the expected magic aa 50.
        QTest::newRow("other data where the table belongs")
            << QByteArray(0xC00, '\0') << 0x8000u
            << "no partition table at 0x8000 (it starts with 00 00, not aa 50)";
        // An MD5 entry at the very start, with no partition entries before it, counts as no table.
        QTest::newRow("only an MD5 entry") << md5_entry({}).leftJustified(0xC00, '\xFF') << 0x8000u
                                           << "no partition table at 0x8000 (only an MD5 entry)";
        // Two whole entries (64 bytes) and 20 more bytes remain. Entries are numbered from 1, so
        // the cut one is entry 3 at 0x8000 + 2 * 32 = 0x8040.
        QTest::newRow("truncated mid-entry")
            << good.left(2 * 32 + 20) << 0x8000u
            << "the partition table is truncated: entry 3 (at 0x8040) has only 20 of 32 bytes";
        QTest::newRow("truncated between entries")
            << good.left(2 * 32) << 0x8000u
            << "the partition table is truncated: it stops after entry 2 (at 0x8020) without "
               "an end marker";
        // This overwrites the magic of entry 2 (bytes 32 and 33) with 12 34. The message reads
        // those two bytes as a little-endian number, 0x3412.
        QByteArray unknown = good;
        unknown[32] = '\x12';
        unknown[33] = '\x34';
        QTest::newRow("unknown magic mid-table")
            << unknown << 0x8000u << "entry 2 (at 0x8020) has an unknown magic 0x3412";
        // nvs covers 0x9000..0xF000, and phy_init at 0xE000 starts inside it. The message gives
        // the end of nvs as 0x9000 + 0x6000 = 0xF000.
        QTest::newRow("overlapping entries")
            << table_bytes(
                   {{"nvs", 0x01, 0x02, 0x9000, 0x6000}, {"phy_init", 0x01, 0x01, 0xE000, 0x1000}})
            << 0x8000u << "'phy_init' at 0xe000 overlaps 'nvs' at 0x9000 (which ends at 0xf000)";
        // factory sits between the two overlapping rows in the table, yet the overlap is still
        // found. The check is therefore not limited to entries that are neighbours in table order.
        QTest::newRow("overlap of rows listed apart")
            << table_bytes({{"nvs", 0x01, 0x02, 0x9000, 0x6000},
                            {"factory", 0x00, 0x00, 0x10000, MiB},
                            {"phy_init", 0x01, 0x01, 0xE000, 0x1000}})
            << 0x8000u << "'phy_init' at 0xe000 overlaps 'nvs' at 0x9000 (which ends at 0xf000)";
        // A partition may not cover the table's own offset, 0x8000.
        QTest::newRow("over the table itself")
            << table_bytes({{"nvs", 0x01, 0x02, 0x8000, 0x6000}}) << 0x8000u
            << "'nvs' at 0x8000 overlaps the partition table at 0x8000";
        // 0xFFFF0000 + 0x20000 = 0x100010000, which does not fit in 32 bits.
        QTest::newRow("past 4 GiB")
            << table_bytes({{"huge", 0x01, 0x81, 0xFFFF0000, 0x20000}}) << 0x8000u
            << "'huge' at 0xffff0000 runs past the 4 GiB address space";
        // Three entries and the MD5 entry take 4 * 32 bytes, so the new entry replaces the first
        // 0xFF filler entry. It becomes entry 5, at 0x8000 + 4 * 32 = 0x8080.
        QByteArray after_md5 = table_bytes(SINGLE_APP);
        after_md5.replace(4 * 32, 32, entry_bytes({"late", 0x01, 0x81, 0x200000, 0x1000}));
        QTest::newRow("entry after the MD5")
            << after_md5 << 0x8000u << "entry 5 (at 0x8080) follows the MD5 entry";
    }
    void says_what_is_wrong() {
        QFETCH(QByteArray, bytes);
        QFETCH(quint32, table_offset);
        QFETCH(QString, error);

        const PartitionTableOutcome outcome = parse_partition_table(bytes, table_offset);
        QVERIFY(!outcome.table);
        QCOMPARE(outcome.error, error);
    }

    // Unknown subtypes print as hex without leading zeros, such as 0x21 or 0x6. A type outside app
    // and data prints its subtype as a number too: 0x40 with 0x02 gives 0x2, not nvs.
    void names_types_and_subtypes_data() {
        QTest::addColumn<int>("type");
        QTest::addColumn<int>("subtype");
        QTest::addColumn<QString>("type_name");
        QTest::addColumn<QString>("subtype_name");
        QTest::newRow("factory") << 0x00 << 0x00 << "app"
                                 << "factory";
        QTest::newRow("ota_0") << 0x00 << 0x10 << "app"
                               << "ota_0";
        // App subtypes 0x10..0x1F are named ota_0..ota_15, so 0x1F gives ota_15.
        QTest::newRow("ota_15") << 0x00 << 0x1F << "app"
                                << "ota_15";
        QTest::newRow("test") << 0x00 << 0x20 << "app"
                              << "test";
        QTest::newRow("unknown app") << 0x00 << 0x21 << "app"
                                     << "0x21";
        QTest::newRow("otadata") << 0x01 << 0x00 << "data"
                                 << "ota";
        QTest::newRow("phy") << 0x01 << 0x01 << "data"
                             << "phy";
        QTest::newRow("nvs") << 0x01 << 0x02 << "data"
                             << "nvs";
        QTest::newRow("coredump") << 0x01 << 0x03 << "data"
                                  << "coredump";
        QTest::newRow("nvs_keys") << 0x01 << 0x04 << "data"
                                  << "nvs_keys";
        QTest::newRow("efuse") << 0x01 << 0x05 << "data"
                               << "efuse";
        QTest::newRow("esphttpd") << 0x01 << 0x80 << "data"
                                  << "esphttpd";
        QTest::newRow("fat") << 0x01 << 0x81 << "data"
                             << "fat";
        QTest::newRow("spiffs") << 0x01 << 0x82 << "data"
                                << "spiffs";
        QTest::newRow("littlefs") << 0x01 << 0x83 << "data"
                                  << "littlefs";
        QTest::newRow("unknown data") << 0x01 << 0x06 << "data"
                                      << "0x6";
        QTest::newRow("custom type: numbers only") << 0x40 << 0x02 << "0x40"
                                                   << "0x2";
    }
    void names_types_and_subtypes() {
        QFETCH(int, type);
        QFETCH(int, subtype);
        QFETCH(QString, type_name);
        QFETCH(QString, subtype_name);
        Partition partition;
        partition.type = quint8(type);
        partition.subtype = quint8(subtype);
        QCOMPARE(partition.type_name(), type_name);
        QCOMPARE(partition.subtype_name(), subtype_name);
    }

    // In TWO_OTA, nvs covers 0x9000..0xD000, so 0xCFFF is its last byte and 0xD000 already belongs
    // to otadata. ota_1 ends at 0x210000 + 0x100000 = 0x310000, so that address finds nothing.
    // 0x1000 lies below every partition.
    void finds_the_partition_at_an_address_data() {
        QTest::addColumn<quint32>("address");
        QTest::addColumn<QString>("label");  // empty: none
        QTest::newRow("first byte of nvs") << 0x9000u << "nvs";
        QTest::newRow("last byte of nvs") << 0xCFFFu << "nvs";
        QTest::newRow("first byte after nvs") << 0xD000u << "otadata";
        QTest::newRow("inside ota_1") << 0x2FFFFFu << "ota_1";
        QTest::newRow("past the last") << 0x310000u << QString();
        QTest::newRow("the bootloader") << 0x1000u << QString();
    }
    void finds_the_partition_at_an_address() {
        QFETCH(quint32, address);
        QFETCH(QString, label);
        const PartitionTableOutcome outcome = parse_partition_table(table_bytes(TWO_OTA), 0x8000);
        QVERIFY(outcome.table);
        const std::optional<Partition> found = partition_at(*outcome.table, address);
        QCOMPARE(found ? found->label : QString(), label);
    }
};

QTEST_GUILESS_MAIN(PartitionTableTest)
#include "test_partition_table.moc"
