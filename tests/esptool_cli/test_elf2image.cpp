// elf2image on ELF files the build compiled for an ESP32-C3, an ESP32 and
// an ESP8266: the images read back through image_info, checked here on
// their own terms (alignment, checksum, digests) and booted by the
// simulated chip; and image_info's reports of damaged images.

#include <zlib.h>

#include <QCryptographicHash>
#include <QFile>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

#include <map>
#include <sstream>

#include "esptool/base/errors.h"
#include "esptool/cli/cli.h"
#include "sim/chip_profile.h"
#include "sim/firmware_boot.h"
#include "sim/flash_memory.h"
#include "support/test_elf.h"

namespace {

// Collects one esptool run: both output streams as they stood when the run ended, the message of a
// FatalError if one was thrown, and the status of an ExitRequest if one was thrown.
struct Run {
    std::string out;
    std::string err;
    std::optional<std::string> fatal;
    std::optional<int> exit_status;
};

// Runs the command line in-process rather than as a child process. Only FatalError and ExitRequest
// are caught, so any other exception ends the test. Output written before a failure is still
// returned, which lets tests check lines printed ahead of a fatal error.
Run run_esptool(const QStringList& words) {
    std::vector<std::string> args;
    for (const QString& word : words) {
        args.push_back(word.toStdString());
    }
    Run run;
    std::ostringstream out;
    std::ostringstream err;
    try {
        esptool::run_command_line(args, out, err);
    } catch (const esptool::FatalError& error) {
        run.fatal = error.what();
    } catch (const esptool::ExitRequest& request) {
        run.exit_status = request.status();
    }
    run.out = out.str();
    run.err = err.str();
    return run;
}

QString elf_path(const QString& name) {
    return test_elf::path(name);
}
std::map<QString, quint32> symbols(const QString& name) {
    return test_elf::symbols(name);
}

// Returns an empty array when the file cannot be opened, so a missing output shows up as a size or
// content mismatch in the caller.
QByteArray read_file(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// A failed open or a short write stops the whole test run through qFatal, because every later
// check would otherwise read a wrong input.
void write_file(const QString& path, const QByteArray& bytes) {
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size()) {
        qFatal("cannot write %s", qPrintable(path));
    }
}

// Reads a little-endian 32-bit word with no bounds check; the caller must ensure at + 3 is inside
// `bytes`. For example, bytes 01 02 03 04 give 0x04030201. The top byte is widened to quint32
// before the shift by 24, so it never lands in the sign bit of an int.
quint32 word_at(const QByteArray& bytes, qsizetype at) {
    return quint8(bytes[at]) | quint8(bytes[at + 1]) << 8 | quint8(bytes[at + 2]) << 16 |
           quint32(quint8(bytes[at + 3])) << 24;
}

// `address` is the load address from the segment header. `data_offset` is the file offset of the
// data, 8 bytes past the header, and is the place tests flip bits to damage an image.
struct Segment {
    quint32 address;
    quint32 data_offset;
    QByteArray data;
};

// Walks an image's segments from `first` (the first segment header) and
// returns them with the checksum the data gives and where its byte lies.
std::vector<Segment> walk(const QByteArray& image, qsizetype first, int count, quint8* checksum,
                          qsizetype* checksum_at) {
    std::vector<Segment> segments;
    qsizetype at = first;
    *checksum = 0xEF;
    // Each segment header is 8 bytes: the load address, then the data length.
    for (int i = 0; i < count; ++i) {
        const quint32 length = word_at(image, at + 4);
        // The data comes from QByteArray::mid, so a length running past the end yields fewer bytes
        // rather than failing.
        segments.push_back({word_at(image, at), quint32(at + 8), image.mid(at + 8, length)});
        for (char byte : segments.back().data) {
            *checksum ^= quint8(byte);
        }
        // After the last segment, `at` points just past its data. The checksum byte is then put at
        // the last byte of the 16-byte block holding `at`: at = 100 and at = 96 both give 111. A
        // segment end that is already one byte short of a block boundary gets no padding.
        at += 8 + length;
    }
    *checksum_at = at + 15 - at % 16;
    return segments;
}

// One row of image_info -v 2's segment table: length, load address, types.
struct Row {
    quint32 length;
    quint32 address;
    QString types;
};

// Pulls rows out of image_info's detailed segment table. The multiline option anchors ^ and $ at
// each line. The third eight-digit column is matched but not captured. The regex only admits hex
// digits, so the base-16 conversions cannot fail on a matched row.
std::vector<Row> segment_rows(const std::string& report) {
    static const QRegularExpression row(
        "^ +\\d+  0x([0-9a-f]+)  0x([0-9a-f]{8})  0x[0-9a-f]{8}  (.*)$",
        QRegularExpression::MultilineOption);
    std::vector<Row> rows;
    auto matches = row.globalMatch(QString::fromStdString(report));
    while (matches.hasNext()) {
        const auto match = matches.next();
        rows.push_back({match.captured(1).toUInt(nullptr, 16),
                        match.captured(2).toUInt(nullptr, 16), match.captured(3)});
    }
    return rows;
}

// Puts the image into a fresh 4 MiB (4 << 20) simulated flash at `offset`. It returns what the
// simulated firmware boot prints, so checksum errors appear as text rather than as a test failure
// here.
QString boot_text(const QString& chip, quint32 offset, const QByteArray& image) {
    const auto profile = vchip::chip_profile(chip.toStdString());
    vchip::FlashMemory flash(4 << 20, "");
    if (!flash.program(offset, reinterpret_cast<const std::uint8_t*>(image.constData()),
                       std::size_t(image.size()))) {
        qFatal("cannot program the flash");
    }
    return QString::fromStdString(vchip::firmware_boot_text(*profile, flash));
}

}  // namespace

// All rows share `folder_`, and files in it are overwritten from row to row. Each test therefore
// rebuilds every file it reads.
class Elf2ImageTest : public QObject {
    Q_OBJECT

    QTemporaryDir folder_;

    // Joins a file name onto the temporary folder; names may contain spaces.
    QString path(const QString& name) const { return folder_.filePath(name); }

  private slots:
    void initTestCase() { QVERIFY(folder_.isValid()); }

    // `flash_mapped` holds two half-open ranges, IROM then DROM. A segment whose load address
    // falls in either range must keep its 64 KiB page offset in the file.
    void converts_esp32_family_elf_data() {
        QTest::addColumn<QString>("chip");
        QTest::addColumn<QString>("elf");
        QTest::addColumn<QString>("title");  // image_info's spelling of the chip
        QTest::addColumn<QString>("dram_types");
        QTest::addColumn<QList<quint32>>("flash_mapped");  // start, end of IROM, of DROM
        QTest::newRow("ESP32-C3 (RISC-V)")
            << "esp32c3"
            << "esp32c3_app"
            << "ESP32-C3"
            << "DRAM" << QList<quint32>{0x42000000, 0x42800000, 0x3C000000, 0x3C800000};
        QTest::newRow("ESP32 (Xtensa)")
            << "esp32"
            << "esp32_app"
            << "ESP32"
            << "BYTE_ACCESSIBLE, DRAM"
            << QList<quint32>{0x400D0000, 0x40400000, 0x3F400000, 0x3F800000};
    }
    void converts_esp32_family_elf() {
        QFETCH(QString, chip);
        QFETCH(QString, elf);
        QFETCH(QString, title);
        QFETCH(QString, dram_types);
        QFETCH(QList<quint32>, flash_mapped);
        const QString output = path(chip + " app.bin");
        const Run made = run_esptool({"--chip", chip, "elf2image", "-o", output, elf_path(elf)});
        // The comparison below drops the output's first line with section('\n', 1), keeping
        // everything after the first newline.
        QVERIFY2(!made.fatal, made.fatal.value_or("").c_str());
        // .flash.appdesc and .flash.rodata are one DROM segment.
        QCOMPARE(QString::fromStdString(made.out).section('\n', 1),
                 QString("Creating %1 image...\nMerged 1 ELF section\nSuccessfully created %1 "
                         "image.\n")
                     .arg(chip));

        const QByteArray image = read_file(output);
        const std::map<QString, quint32> symbol = symbols(elf);
        // Header: 5 segments, QIO, 1MB at the default frequency, the ELF's
        // entry, the chip's id, the revisions left open and a digest.
        QCOMPARE(image.left(4), QByteArray("\xE9\x05\x00\x00", 4));
        // Bytes 4 to 7 of the header hold the entry address, which must equal the ELF's
        // call_start_cpu0.
        QCOMPARE(word_at(image, 4), symbol.at("call_start_cpu0"));
        // Byte 12 carries the chip id, 5 for the ESP32-C3 and 0 for the ESP32.
        QCOMPARE(quint8(image[12]), quint8(chip == "esp32c3" ? 5 : 0));
        QCOMPARE(image.mid(17, 2), QByteArray("\xFF\xFF"));
        QCOMPARE(quint8(image[23]), quint8(1));

        quint8 checksum = 0;
        qsizetype checksum_at = 0;
        // Segments start at offset 24, right after the header bytes checked above, and there are
        // five of them.
        const auto segments = walk(image, 24, 5, &checksum, &checksum_at);
        for (const Segment& segment : segments) {
            // Code and data read through the cache sit at their page offset.
            const quint32 address = segment.address;
            if ((address >= flash_mapped[0] && address < flash_mapped[1]) ||
                (address >= flash_mapped[2] && address < flash_mapped[3])) {
                // For example, a DROM segment loaded at 0x3C000020 must have its data at a file
                // offset ending in 0x0020 within a 64 KiB page, such as 0x20 or 0x10020.
                QCOMPARE(segment.data_offset % 0x10000, segment.address % 0x10000);
            }
        }
        QCOMPARE(quint8(image[checksum_at]), checksum);
        // The file must end exactly 32 bytes after the checksum byte. Those 32 bytes are a SHA-256
        // over everything up to and including the checksum byte.
        QCOMPARE(image.size(), checksum_at + 1 + 32);
        QCOMPARE(image.right(32),
                 QCryptographicHash::hash(image.left(checksum_at + 1), QCryptographicHash::Sha256));
        // The ELF's own digest in the app description.
        QCOMPARE(image.mid(0xB0, 32),
                 QCryptographicHash::hash(read_file(elf_path(elf)), QCryptographicHash::Sha256));

        // Version 2 of image_info prints the detailed report, including the segment table read by
        // segment_rows. This report prints the checksum with a 0x prefix and no zero padding.
        const Run info = run_esptool({"image_info", "--version", "2", output});
        QVERIFY2(!info.fatal, info.fatal.value_or("").c_str());
        const QString report = QString::fromStdString(info.out);
        QVERIFY(report.contains("\nDetected image type: " + title + "\n"));
        QVERIFY(report.contains(
            QString("\nEntry point: 0x%1\n").arg(symbol.at("call_start_cpu0"), 8, 16, QChar('0'))));
        QVERIFY(report.contains(QString("\nChecksum: 0x%1 (valid)\n").arg(checksum, 0, 16)));
        // toHex gives lowercase digits, which is the case the report is expected to use.
        QVERIFY(report.contains("\nValidation hash: " + image.right(32).toHex() + " (valid)\n"));
        QVERIFY(report.contains("\nProject name: elfdemo\nApp version: v1.0\n"));
        // Each of the program's symbols lies in a segment of the right kind.
        const std::vector<Row> rows = segment_rows(info.out);
        // One table row per segment walked above.
        QCOMPARE(rows.size(), std::size_t(5));
        // The ESP32 reports its data RAM as "BYTE_ACCESSIBLE, DRAM", which is why the DRAM kind
        // comes from the data row.
        const std::vector<std::pair<QString, QString>> placed = {
            {"app_desc", "DROM"},     {"greeting", "DROM"},        {"counter", dram_types},
            {"count_in_ram", "IRAM"}, {"call_start_cpu0", "IRAM"}, {"app_main", "IROM"},
            {"store_through", "IROM"}};
        for (const auto& [name, kind] : placed) {
            const quint32 address = symbol.at(name);
            const QString types = kind;
            // A symbol passes only if its address lies inside a row's half-open range and that
            // row's type text is exactly the expected kind.
            const bool found = std::any_of(rows.begin(), rows.end(), [&](const Row& row) {
                return address >= row.address && address < row.address + row.length &&
                       row.types == types;
            });
            QVERIFY2(found, qPrintable(name));
        }

        QVERIFY(boot_text(chip, 0x10000, image)
                    .endsWith("Hello from the simulated firmware: elfdemo v1.0, the image at "
                              "0x10000\r\n"));
        // The checksum is an XOR of all data bytes, so flipping one bit in the fifth segment
        // changes it. The boot then reports a checksum failure instead of reaching the greeting.
        QByteArray damaged = image;
        damaged[segments[4].data_offset] = char(damaged[segments[4].data_offset] ^ 0x10);
        QVERIFY(boot_text(chip, 0x10000, damaged).contains("E (0) esp_image: Checksum failed."));
    }

    void esp8266_formats() {
        const std::map<QString, quint32> symbol = symbols("esp8266_app");
        const QByteArray elf = read_file(elf_path("esp8266_app"));
        const QString prefix = path("esp8266 v1 ");
        // Version 1 writes one file per flash offset, named from the prefix plus the offset, such
        // as "0x00000.bin" and "0x10000.bin".
        QVERIFY(!run_esptool({"--chip", "esp8266", "elf2image", "--version", "1", "-o", prefix,
                              elf_path("esp8266_app")})
                     .fatal);
        // v1: the RAM segments as an image at 0, the irom0 code as it is.
        const QByteArray ram_image = read_file(prefix + "0x00000.bin");
        const QByteArray irom = read_file(prefix + "0x10000.bin");
        QVERIFY(!irom.isEmpty());
        QCOMPARE(irom.size() % 4, 0);
        QCOMPARE(word_at(ram_image, 4), symbol.at("call_start_cpu0"));
        QCOMPARE(quint8(ram_image[3]), quint8(0x20));  // 1MB, 40m
        quint8 checksum = 0;
        qsizetype checksum_at = 0;
        // The version 1 header is only 8 bytes, so segments start at offset 8. The segment count
        // is read from byte 1 instead of being fixed.
        walk(ram_image, 8, quint8(ram_image[1]), &checksum, &checksum_at);
        QCOMPARE(quint8(ram_image[checksum_at]), checksum);
        // No digest follows in version 1; the file ends at its checksum byte.
        QCOMPARE(ram_image.size(), checksum_at + 1);
        const Run info = run_esptool({"image_info", prefix + "0x00000.bin"});
        // The default image_info report prints the checksum as two zero-padded hex digits with no
        // 0x, unlike the version 2 report above.
        QVERIFY2(QString::fromStdString(info.out).contains(
                     QString("Checksum: %1 (valid)\n").arg(checksum, 2, 16, QChar('0'))),
                 info.out.c_str());
        QVERIFY(boot_text("esp8266", 0, ram_image).contains("Hello from the simulated firmware"));

        // v2: one file, irom0 first, a CRC at the end.
        const QString v2 = path("esp8266 v2.bin");
        // Version 2 writes a single file named exactly by -o.
        QVERIFY(!run_esptool({"--chip", "esp8266", "elf2image", "--version", "2", "-o", v2,
                              elf_path("esp8266_app")})
                     .fatal);
        const QByteArray image = read_file(v2);
        QCOMPARE(image.left(2), QByteArray("\xEA\x04", 2));
        // The zlib CRC-32 runs over all bytes but the last four.
        const quint32 crc = quint32(
            crc32(0, reinterpret_cast<const Bytef*>(image.constData()), uInt(image.size() - 4)));
        // The stored word is the CRC's complement when its top bit is set, and CRC + 1 otherwise.
        // For example, 0x80000000 is stored as 0x7FFFFFFF and 0x12345678 as 0x12345679.
        QCOMPARE(word_at(image, image.size() - 4), crc & 0x80000000u ? crc ^ 0xFFFFFFFFu : crc + 1);
        const Run info2 = run_esptool({"image_info", v2});
        QVERIFY2(QString::fromStdString(info2.out).contains("Image version: 2\n"),
                 info2.out.c_str());
        QVERIFY(QString::fromStdString(info2.out).contains("(valid)"));
        // "invalid" must not appear anywhere in the report, not just beside the checksum.
        QVERIFY(!QString::fromStdString(info2.out).contains("invalid"));
        Q_UNUSED(elf);
    }

    // Each row's options go between -o and the ESP32-C3 ELF. `at` and `bytes` name a slice of the
    // output that must match exactly.
    void options_shape_the_image_data() {
        QTest::addColumn<QStringList>("options");
        QTest::addColumn<int>("at");  // where `bytes` must be
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<int>("size_multiple");  // of the whole file; 0: not checked
        QTest::addColumn<bool>("digest");
        QTest::addColumn<QString>("line");  // printed by elf2image; empty: none expected

        QTest::newRow("flash settings")
            << QStringList{"--flash_mode", "dio", "--flash_freq", "80m", "--flash_size", "4MB"} << 2
            << QByteArray("\x02\x2F", 2) << 0 << true << "";
        // The minimum revision is byte 14. The full revisions follow as little-endian 16-bit
        // words: 103 = 0x0067 at bytes 15 and 16, and 199 = 0x00C7 at bytes 17 and 18. These are
        // the bytes left as FF FF by default.
        QTest::newRow("revisions")
            << QStringList{"--min-rev", "3", "--min-rev-full", "103", "--max-rev-full", "199"} << 14
            << QByteArray("\x03\x67\x00\xC7\x00", 5) << 0 << true << "";
        // Byte 23 is 0 here, where the default build leaves 1.
        QTest::newRow("no digest")
            << QStringList{"--dont-append-digest"} << 23 << QByteArray(1, '\0') << 0 << false << "";
        QTest::newRow("padded to 1MB") << QStringList{"--pad-to-size", "1MB"} << 0
                                       << QByteArray("\xE9") << 0x100000 << true << "";
        QTest::newRow("secure padding v2: signature block at the next 64 KiB")
            << QStringList{"--secure-pad-v2"} << 0 << QByteArray("\xE9") << 0x10000 << true << "";
        // Byte 1, the segment count, drops to 2 because only the RAM segments are listed in the
        // header.
        QTest::newRow("RAM segments only in the header")
            << QStringList{"--ram-only-header"} << 0 << QByteArray("\xE9\x02", 2) << 0 << false
            << "Image has only RAM segments visible. ROM segments are hidden and SHA256 digest "
               "is not appended.";
    }
    void options_shape_the_image() {
        QFETCH(QStringList, options);
        QFETCH(int, at);
        QFETCH(QByteArray, bytes);
        QFETCH(int, size_multiple);
        QFETCH(bool, digest);
        QFETCH(QString, line);
        const QString output = path("shaped.bin");
        const Run made = run_esptool(QStringList{"--chip", "esp32c3", "elf2image", "-o", output} +
                                     options + QStringList{elf_path("esp32c3_app")});
        QVERIFY2(!made.fatal, made.fatal.value_or("").c_str());
        if (!line.isEmpty()) {
            QVERIFY(QString::fromStdString(made.out).contains("\n" + line + "\n"));
        }
        const QByteArray image = read_file(output);
        QCOMPARE(image.mid(at, bytes.size()), bytes);
        // A size_multiple of 0 skips the file-size check.
        if (size_multiple != 0) {
            QCOMPARE(image.size() % size_multiple, 0);
        }
        const Run info = run_esptool({"image_info", output});
        QVERIFY2(!info.fatal, info.fatal.value_or("").c_str());
        QVERIFY2(QString::fromStdString(info.out).contains(
                     QRegularExpression("Checksum: [0-9a-f]{2} \\(valid\\)")),
                 info.out.c_str());
        // The default report spells it "Validation Hash" with a capital H, unlike the version 2
        // report. Its presence must follow `digest` exactly.
        QCOMPARE(QString::fromStdString(info.out).contains("Validation Hash:"), digest);
        if (digest) {
            QVERIFY(QString::fromStdString(info.out).contains(") (valid)\n") ||
                    QString::fromStdString(info.out).contains(" (valid)\n"));
            QVERIFY(!QString::fromStdString(info.out).contains("(invalid)"));
        }
    }

    // An empty `input` keeps the ESP32-C3 test ELF. Any other input is written to input.elf, and
    // %1 in the message becomes that path.
    void refuses_what_cannot_become_an_image_data() {
        QTest::addColumn<QString>("chip");
        QTest::addColumn<QStringList>("options");
        QTest::addColumn<QByteArray>("input");  // empty: the ESP32-C3 test ELF
        QTest::addColumn<QString>("message");   // %1: the input's path

        QTest::newRow("not an ELF file") << "esp32c3" << QStringList{} << QByteArray(64, 'x')
                                         << "%1 has invalid ELF magic header";
        // Only the 4 magic bytes, far short of the 52 bytes the header reader wants.
        QTest::newRow("shorter than an ELF header")
            << "esp32c3" << QStringList{}
            << QByteArray(
                   "\x7F"
                   "ELF",
                   4)
            << "Failed to read a valid ELF header from %1: unpack requires a buffer of 52 bytes";
        QTest::newRow("flash size the chip does not have")
            << "esp32" << QStringList{"--flash_size", "256KB"} << QByteArray()
            << "Flash size '256KB' is not supported by this chip type. Supported sizes: 1MB, 2MB, "
               "4MB, 8MB, 16MB, 32MB, 64MB, 128MB";
        QTest::newRow("frequency the chip does not have")
            << "esp32c6" << QStringList{"--flash_freq", "26m"} << QByteArray()
            << "Flash frequency '26m' is not supported by this chip type. Supported frequencies: "
               "80m, 40m, 20m";
        QTest::newRow("ELF digest over data that is not blank")
            << "esp32c3" << QStringList{"--elf-sha256-offset", "0x20"} << QByteArray()
            << "Contents of segment at SHA256 digest offset 0x20 are not all zero. Refusing to "
               "overwrite.";
        // 0x120 is 288. The segment starts at file position 24 and holds 276 bytes, so it ends at
        // 300. A 32-byte digest from 288 would run to 320, across that end.
        QTest::newRow("ELF digest across a segment's end")
            << "esp32c3" << QStringList{"--elf-sha256-offset", "0x120"} << QByteArray()
            << "Cannot place SHA256 digest on segment boundary(elf_sha256_offset=288, "
               "file_pos=24, segment_size=276)";
        QTest::newRow("pad size in no known unit")
            << "esp32c3" << QStringList{"--pad-to-size", "3GB"} << QByteArray()
            << "Unknown size 3GB";
        QTest::newRow("pad size beyond any flash")
            << "esp32c3" << QStringList{"--pad-to-size", "4000MB"} << QByteArray()
            << "--pad-to-size 4000MB is larger than any flash (128MB).";
        QTest::newRow("chip this engine has no row for")
            << "esp32p4" << QStringList{} << QByteArray()
            << "Chip esp32p4 is not supported by this engine. Supported chips: esp8266, esp32, "
               "esp32s2, esp32s3, esp32c3, esp32c6, esp32h2, esp32c2.";
    }
    void refuses_what_cannot_become_an_image() {
        QFETCH(QString, chip);
        QFETCH(QStringList, options);
        QFETCH(QByteArray, input);
        QFETCH(QString, message);
        QString elf = elf_path("esp32c3_app");
        if (!input.isEmpty()) {
            elf = path("input.elf");
            write_file(elf, input);
        }
        const QString output = path("refused.bin");
        // Removing any earlier output first means the existence check below shows this refused run
        // wrote nothing.
        QFile::remove(output);
        const Run run = run_esptool(QStringList{"--chip", chip, "elf2image", "-o", output} +
                                    options + QStringList{elf});
        // A run that succeeds compares as "(succeeded)", so it fails against every expected
        // message.
        QCOMPARE(QString::fromStdString(run.fatal.value_or("(succeeded)")),
                 QString(message).replace("%1", elf));
        QVERIFY(run.out.find("Successfully") == std::string::npos);
        QVERIFY(!QFile::exists(output));
    }

    // In `expected`, %1 is the stored checksum byte, %2 the checksum the data gives, and %3 the
    // SHA-256 of the damaged file up to its checksum byte.
    void image_info_reports_damage_data() {
        QTest::addColumn<QString>("damage");
        QTest::addColumn<QString>("expected");  // a line, or the fatal error

        QTest::newRow("checksum byte") << "checksum"
                                       << "Checksum: %1 (invalid - calculated %2)";
        QTest::newRow("a data byte") << "data"
                                     << "Validation Hash: %3 (invalid)";
        QTest::newRow("stored digest") << "digest"
                                       << "Validation Hash: %3 (invalid)";
        // 256 bytes keep 224 of the segment's 276, so that segment's data starts at offset 32: 24
        // header bytes plus its own 8-byte header.
        QTest::newRow("cut short")
            << "cut"
            << "End of file reading segment 0x3c000020, length 276 (actual length 224)";
        QTest::newRow("empty file") << "empty"
                                    << "File is empty";
        QTest::newRow("not an image") << "elf"
                                      << "This is not a valid image (invalid magic number: 0x7f)";
    }
    void image_info_reports_damage() {
        QFETCH(QString, damage);
        QFETCH(QString, expected);
        const QString made = path("whole.bin");
        QVERIFY(
            !run_esptool({"--chip", "esp32c3", "elf2image", "-o", made, elf_path("esp32c3_app")})
                 .fatal);
        QByteArray image = read_file(made);
        quint8 checksum = 0;
        qsizetype checksum_at = 0;
        // Walked before any damage, so `checksum` and `checksum_at` describe the image as
        // elf2image wrote it.
        const auto segments = walk(image, 24, 5, &checksum, &checksum_at);
        quint8 calculated = checksum;
        if (damage == "checksum") {
            // XOR with 0xFF always differs from the true checksum, so the stored byte is wrong
            // while the data still gives `checksum`.
            image[checksum_at] = char(checksum ^ 0xFF);
        } else if (damage == "data") {
            // Flipping bit 0 of one data byte flips bit 0 of the XOR checksum too. The stored byte
            // stays as written, so it no longer matches `calculated`, and the digest over those
            // bytes changes as well.
            image[segments[2].data_offset] = char(image[segments[2].data_offset] ^ 1);
            calculated ^= 1;
        } else if (damage == "digest") {
            // Only the stored digest's last byte changes; the checksum still holds.
            image[image.size() - 1] = char(image[image.size() - 1] ^ 1);
        } else if (damage == "cut") {
            image.truncate(256);
        } else if (damage == "empty") {
            image.clear();
        } else if (damage == "elf") {
            image = read_file(elf_path("esp32c3_app"));
        }
        const QString damaged = path("damaged.bin");
        write_file(damaged, image);
        const Run info = run_esptool({"image_info", damaged});
        // Computed over the damaged bytes, so for the data row it is the digest image_info should
        // calculate. For short files, left returns whatever bytes remain.
        const QByteArray digest =
            QCryptographicHash::hash(image.left(checksum_at + 1), QCryptographicHash::Sha256);
        const auto hex2 = [](quint8 value) { return QString("%1").arg(value, 2, 16, QChar('0')); };
        QString line = expected;
        // When the file no longer reaches the checksum position, as in the cut and empty rows, 0
        // stands in for the stored byte.
        line.replace("%1", hex2(quint8(checksum_at < image.size() ? image[checksum_at] : 0)))
            .replace("%2", hex2(calculated))
            .replace("%3", QString(digest.toHex()));
        // A fatal error is expected only after the report has printed the file size, so these rows
        // also show how far image_info got.
        if (info.fatal) {
            QCOMPARE(QString::fromStdString(*info.fatal), line);
            QVERIFY(QString::fromStdString(info.out).contains(
                QString("\nFile size: %1 (bytes)\n").arg(image.size())));
        } else {
            QVERIFY2(QString::fromStdString(info.out).contains("\n" + line + "\n"),
                     info.out.c_str());
        }
    }
};

QTEST_GUILESS_MAIN(Elf2ImageTest)
#include "test_elf2image.moc"
