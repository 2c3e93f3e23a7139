// What is refused before anything is written, one line per problem.

#include <QDir>
#include <QTemporaryDir>
#include <QTest>

#include "fixture_files.h"
#include "tool/flash_row_checks.h"

namespace {

// A qint64 data column cannot carry an optional, so -1 means "no flash size"; checks() turns it
// into std::nullopt.
constexpr qint64 NO_SIZE = -1;
// 4194304 bytes, which is 0x400000, the end address used by the flash-size rows below.
constexpr qint64 FOUR_MB = 4 * 1024 * 1024;

// "0x10000 app.bin" is an enabled row; "off 0x10000 app.bin" a disabled one.
FlashRows rows_in(const QString& folder, const QStringList& row_texts) {
    FlashRows rows;
    for (const QString& row_text : row_texts) {
        // Words are split on single spaces, so a file name containing a space cannot be given this
        // way; that is why the overlap test below builds its rows directly.
        QStringList words = row_text.split(' ');
        FlashRow row;
        if (words.front() == "off") {
            row.enabled = false;
            words.removeFirst();
        }
        // Base 0 lets the "0x" prefix be read as hex; text that does not parse gives address 0.
        row.address = words[0].toUInt(nullptr, 0);
        row.path = QDir(folder).filePath(words[1]);
        rows << row;
    }
    return rows;
}

}  // namespace

class FlashRowChecksTest : public QObject {
    Q_OBJECT

  private slots:
    void checks_data() {
        QTest::addColumn<QStringList>("files");
        QTest::addColumn<QStringList>("rows");
        QTest::addColumn<QString>("chip");
        QTest::addColumn<qint64>("flash_size");
        QTest::addColumn<QStringList>("problems");  // each line contains its entry, in order

        const QStringList c3_build = {"boot.bin=@image:esp32c3", "parts.bin=@bytes:3072",
                                      "app.bin=@image:esp32c3"};
        const QStringList c3_rows = {"0x0 boot.bin", "0x8000 parts.bin", "0x10000 app.bin"};
        QTest::newRow("a good build")
            << c3_build << c3_rows << "esp32c3" << FOUR_MB << QStringList{};
        QTest::newRow("an ESP32 build at its own addresses")
            << QStringList{"boot.bin=@image:esp32", "app.bin=@image:esp32"}
            << QStringList{"0x1000 boot.bin", "0x10000 app.bin"} << "esp32" << NO_SIZE
            << QStringList{};

        // a.bin is 36864 bytes (0x9000) at 0x10000 and ends at 0x19000, while b.bin starts at
        // 0x18000, so they share 0x18000-0x18fff.
        QTest::newRow("overlap") << QStringList{"a.bin=@bytes:36864", "b.bin=@bytes:100"}
                                 << QStringList{"0x10000 a.bin", "0x18000 b.bin"} << "esp32c3"
                                 << NO_SIZE << QStringList{"overlap at 0x18000-0x18fff"};
        // 4097 bytes fill one sector plus one byte, so two whole 4 KiB sectors, 0x0-0x1fff, are
        // erased, and b.bin at 0x1000 collides with the second.
        QTest::newRow("a partial sector is erased whole")
            << QStringList{"a.bin=@bytes:4097", "b.bin=@bytes:100"}
            << QStringList{"0x0 a.bin", "0x1000 b.bin"} << "esp32c3" << NO_SIZE
            << QStringList{"overlap at 0x1000-0x1fff"};
        // Exactly 4096 bytes end at 0x1000, so a file starting there does not overlap.
        QTest::newRow("files that meet at a sector boundary")
            << QStringList{"a.bin=@bytes:4096", "b.bin=@bytes:100"}
            << QStringList{"0x0 a.bin", "0x1000 b.bin"} << "esp32c3" << NO_SIZE << QStringList{};
        // The disabled rows would overlap, be unaligned, carry a foreign image or be missing, yet
        // none is reported; only the enabled a.bin fails. It ends at 0x10000+0x9000=0x19000, past
        // a 0x10000-byte flash.
        QTest::newRow("a disabled row is not checked")
            << QStringList{"a.bin=@bytes:36864", "b.bin=@image:esp32s3"}
            << QStringList{"0x10000 a.bin", "off 0x18800 b.bin", "off 0x20000 gone.bin"}
            << "esp32c3" << qint64(0x10000)
            << QStringList{
                   "a.bin (36864 bytes at 0x10000) ends at 0x19000, past the end of the 64KB "
                   "flash."};

        QTest::newRow("missing file")
            << QStringList{} << QStringList{"0x10000 gone.bin"} << "esp32c3" << NO_SIZE
            << QStringList{"gone.bin (at 0x10000) does not exist."};
        // The fixture creates folder "dir" holding file "x", and the row points at the folder
        // itself.
        QTest::newRow("a folder is no file")
            << QStringList{"dir/x=1"} << QStringList{"0x10000 dir"} << "esp32c3" << NO_SIZE
            << QStringList{"dir (at 0x10000) is not a file."};
        QTest::newRow("unaligned address")
            << QStringList{"a.bin=@bytes:100"} << QStringList{"0x10800 a.bin"} << "esp32c3"
            << NO_SIZE << QStringList{"a.bin is at 0x10800, which is not a multiple of 4 KiB"};

        QTest::newRow("image for another chip")
            << QStringList{"app.bin=@image:esp32s3"} << QStringList{"0x10000 app.bin"} << "esp32c3"
            << NO_SIZE
            << QStringList{
                   "app.bin (at 0x10000) is an image for the ESP32-S3, not for the selected "
                   "ESP32-C3."};
        QTest::newRow("image naming an unknown chip id")
            << QStringList{"app.bin=@image:4660"} << QStringList{"0x10000 app.bin"} << "esp32c3"
            << NO_SIZE
            << QStringList{"is an image for chip id 4660, not for the selected ESP32-C3"};
        // A file too short to hold the chip id raises no chip complaint at all.
        QTest::newRow("too short to carry the chip id")
            << QStringList{"app.bin=@hex:e901022000000000000009"} << QStringList{"0x10000 app.bin"}
            << "esp32c3" << NO_SIZE << QStringList{};

        // A chip image at 0x1000 is taken as a bootloader and checked against the chip's
        // bootloader address: 0x0 on the ESP32-C3, 0x1000 on the ESP32.
        QTest::newRow("ESP32 bootloader address on a C3")
            << QStringList{"boot.bin=@image:esp32c3"} << QStringList{"0x1000 boot.bin"} << "esp32c3"
            << NO_SIZE
            << QStringList{
                   "boot.bin at 0x1000 looks like a bootloader, but the ESP32-C3 starts its "
                   "bootloader from 0x0."};
        QTest::newRow("C3 bootloader address on an ESP32")
            << QStringList{"boot.bin=@image:esp32"} << QStringList{"0x0 boot.bin"} << "esp32"
            << NO_SIZE << QStringList{"the ESP32 starts its bootloader from 0x1000"};
        // Plain bytes, not an image, at 0x1000 are not treated as a bootloader.
        QTest::newRow("data at 0x1000 is no bootloader")
            << QStringList{"data.bin=@bytes:100"} << QStringList{"0x1000 data.bin"} << "esp32c3"
            << NO_SIZE << QStringList{};

        // 0x3ff000 + 8192 (0x2000) = 0x401000, which is past 0x400000.
        QTest::newRow("past the flash size")
            << QStringList{"a.bin=@bytes:8192"} << QStringList{"0x3ff000 a.bin"} << "esp32c3"
            << FOUR_MB
            << QStringList{
                   "a.bin (8192 bytes at 0x3ff000) ends at 0x401000, past the end of the 4MB "
                   "flash."};
        // 0x3ff000 + 0x1000 = 0x400000, exactly the flash end, and is accepted.
        QTest::newRow("ending exactly at the flash end")
            << QStringList{"a.bin=@bytes:4096"} << QStringList{"0x3ff000 a.bin"} << "esp32c3"
            << FOUR_MB << QStringList{};
        // The app against the partition table written in the same job.
        const QString table =
            "parts.bin=@table:nvs:9000:6000,otadata:f000:2000,"
            "ota_0:20000:100000,ota_1:120000:100000";
        // Each table entry is name:offset:size in hex; only ota_0 (0x20000) and ota_1 (0x120000)
        // are app partitions, and the message lists just those two.
        QTest::newRow("an app at an OTA app partition")
            << QStringList{"boot.bin=@image:esp32c3", table, "app.bin=@image:esp32c3"}
            << QStringList{"0x0 boot.bin", "0x8000 parts.bin", "0x120000 app.bin"} << "esp32c3"
            << FOUR_MB << QStringList{};
        QTest::newRow("an app where the table has no app partition")
            << QStringList{"boot.bin=@image:esp32c3", table, "app.bin=@image:esp32c3"}
            << QStringList{"0x0 boot.bin", "0x8000 parts.bin", "0x10000 app.bin"} << "esp32c3"
            << FOUR_MB
            << QStringList{"parts.bin, whose app partitions start at 0x20000, 0x120000."};
        // 0x30000 lies inside ota_0, which runs from 0x20000 to 0x11ffff, but an app must start
        // exactly at a partition offset.
        QTest::newRow("an app inside an app partition, not at its start")
            << QStringList{table, "app.bin=@image:esp32c3"}
            << QStringList{"0x8000 parts.bin", "0x30000 app.bin"} << "esp32c3" << FOUR_MB
            << QStringList{"app.bin (an app image at 0x30000) does not start at an app partition"};
        // Files that are not app images are not matched against app partitions.
        QTest::newRow("data files are not apps")
            << QStringList{table, "fs.bin=@bytes:4096"}
            << QStringList{"0x8000 parts.bin", "0x300000 fs.bin"} << "esp32c3" << FOUR_MB
            << QStringList{};
        QTest::newRow("a disabled table is not written, so not checked against")
            << QStringList{table, "app.bin=@image:esp32c3"}
            << QStringList{"off 0x8000 parts.bin", "0x10000 app.bin"} << "esp32c3" << FOUR_MB
            << QStringList{};
        // Problems follow row order, and one row can yield several: a.bin is unaligned and also
        // for the wrong chip, then gone.bin is missing. 0x1800 is not the ESP32 bootloader
        // address, so no bootloader line appears.
        QTest::newRow("several problems, one line each")
            << QStringList{"a.bin=@image:esp32s3"}
            << QStringList{"0x1800 a.bin", "0x20000 gone.bin"} << "esp32" << NO_SIZE
            << QStringList{"a.bin is at 0x1800",
                           "is an image for the ESP32-S3, not for the selected ESP32",
                           "gone.bin (at 0x20000) does not exist."};
    }

    void checks() {
        QFETCH(QStringList, files);
        QFETCH(QStringList, rows);
        QFETCH(QString, chip);
        QFETCH(qint64, flash_size);
        QFETCH(QStringList, problems);
        QTemporaryDir folder;
        QVERIFY(folder.isValid());
        QVERIFY(write_fixture_files(folder.path(), files));
        std::optional<quint64> size;
        if (flash_size != NO_SIZE) {
            size = static_cast<quint64>(flash_size);
        }

        const QStringList lines = check_flash_rows(rows_in(folder.path(), rows), chip, size);

        // The count must match exactly; on failure every produced line is printed.
        QVERIFY2(lines.size() == problems.size(), qPrintable(lines.join('\n')));
        for (qsizetype i = 0; i < lines.size(); ++i) {
            // Each line needs only to contain its expected fragment, compared in the same
            // position.
            QVERIFY2(lines[i].contains(problems[i]), qPrintable(lines[i]));
        }
    }

    // Both files and the shared range are named, so the person knows which
    // row to move.
    void overlap_names_both_files_and_the_range() {
        QTemporaryDir folder;
        QVERIFY(write_fixture_files(folder.path(), {"a.bin=@bytes:36864", "b b.bin=@bytes:100"}));
        // Rows are built as {enabled, address, path} so that a name with a space can be used.
        const QStringList lines = check_flash_rows({{true, 0x10000, folder.filePath("a.bin")},
                                                    {true, 0x18000, folder.filePath("b b.bin")}},
                                                   "esp32c3", std::nullopt);
        // The message uses full paths with native separators, joins them with " and ", and ends
        // with the shared range and a period.
        QCOMPARE(lines, QStringList{QDir::toNativeSeparators(folder.filePath("a.bin")) + " and " +
                                    QDir::toNativeSeparators(folder.filePath("b b.bin")) +
                                    " overlap at 0x18000-0x18fff."});
    }
};

QTEST_GUILESS_MAIN(FlashRowChecksTest)
#include "test_flash_row_checks.moc"
