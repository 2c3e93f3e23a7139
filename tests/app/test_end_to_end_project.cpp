// A whole ESP-IDF build through the window: imported, then flashed by the
// real worker (this test binary, as in test_end_to_end) to the simulated
// chip, or merged into one image.

#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QRandomGenerator>
#include <QStatusBar>
#include <QTest>
#include <cstring>

#include "app/worker.h"
#include "sim/virtual_chip.h"
#include "support/window_fakes.h"
#include "window/file_table.h"
#include "window/flash_row_editor.h"

namespace {

// Upper bound for each QTRY wait in this file, in milliseconds.
constexpr int RUN_TIME_LIMIT_MS = 60000;
// Fill byte for the simulated flash; it is neither 0x00 nor the erased value 0xFF, so any byte the
// flash run touched stands out.
constexpr char UNTOUCHED = 0x5a;
// Flash sector size, 4096 bytes, used to round each file's end up to the sector the chip erases
// with it.
constexpr quint32 SECTOR = 0x1000;

// False when the file cannot be opened or fewer bytes than given were written.
bool write_file(const QString& path, const QByteArray& bytes) {
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

// An application image header for the ESP32-C3 (chip id 5), DIO, 4 MB,
// then random bytes.
QByteArray image(int size, quint32 seed) {
    // The fixed seed makes each image the same on every run. size / 4 words fill the whole buffer
    // for the sizes used here, which are multiples of 4; the header then overwrites the first 24
    // bytes.
    QByteArray bytes(size, '\0');
    QRandomGenerator(seed).fillRange(reinterpret_cast<quint32*>(bytes.data()), size / 4);
    const unsigned char header[24] = {0xe9, 0x03, 0x02, 0x20, 0x00, 0x00, 0x38, 0x40,
                                      0xee, 0x00, 0x00, 0x00, 0x05, 0x00, 0x00, 0x00,
                                      0x00, 0xff, 0xff, 0x00, 0x00, 0x00, 0x00, 0x00};
    std::memcpy(bytes.data(), header, sizeof header);
    return bytes;
}

// Stores value little-endian at offset at, for example 0x9000 as 00 90 00 00.
void put32(QByteArray& bytes, int at, quint32 value) {
    for (int i = 0; i < 4; ++i) {
        bytes[at + i] = char(value >> (8 * i));
    }
}

// nvs, phy_init and a factory app, as ESP-IDF's default table.
QByteArray partition_table() {
    // 0xc00 bytes of 0xFF; the three 32-byte entries fill only the first 96 bytes, and the rest
    // stays 0xFF.
    QByteArray table(0xc00, char(0xff));
    const struct {
        quint8 type, subtype;
        quint32 offset, size;
        const char* label;
    } entries[] = {{1, 2, 0x9000, 0x6000, "nvs"},
                   {1, 1, 0xf000, 0x1000, "phy_init"},
                   {0, 0, 0x10000, 0x100000, "factory"}};
    int at = 0;
    // Each entry is 32 bytes: two fixed bytes, type, subtype, offset at +4, size at +8, a 16-byte
    // label at +12 and a zero word at +28.
    for (const auto& entry : entries) {
        table[at] = char(0xaa);
        table[at + 1] = char(0x50);
        table[at + 2] = char(entry.type);
        table[at + 3] = char(entry.subtype);
        put32(table, at + 4, entry.offset);
        put32(table, at + 8, entry.size);
        QByteArray label(16, '\0');
        // The label is copied into 16 zero bytes, so it is zero-padded; each label here is shorter
        // than 16.
        label.replace(0, int(std::strlen(entry.label)), entry.label);
        table.replace(at + 12, 16, label);
        put32(table, at + 28, 0);
        at += 32;
    }
    return table;
}

// The three files of an ESP-IDF build for the ESP32-C3 and the
// flasher_args.json that names them.
struct IdfBuild {
    // One flashed file: its address, its path relative to the build folder, and its exact bytes
    // for comparison after the run.
    struct File {
        quint32 address;
        QString path;
        QByteArray bytes;
    };
    QString folder;
    // Addresses and paths must match the flash_files in the JSON written by write_into, or the
    // import would place the files elsewhere.
    QList<File> files = {{0x0, "bootloader/bootloader.bin", image(0x4e30, 1)},
                         {0x8000, "partition_table/partition-table.bin", partition_table()},
                         {0x10000, "blink.bin", image(0x2a110, 2)}};

    // Lays out parent/build with its two subfolders, the three files and flasher_args.json.
    // Returns false at the first failure; folder is set even then.
    bool write_into(const QString& parent) {
        folder = parent + "/build";
        if (!QDir().mkpath(folder + "/bootloader") || !QDir().mkpath(folder + "/partition_table")) {
            return false;
        }
        for (const File& file : files) {
            if (!write_file(folder + "/" + file.path, file.bytes)) {
                return false;
            }
        }
        // Names the same three paths at the same addresses as files, and sets chip esp32c3 so the
        // import asks to switch chips.
        return write_file(folder + "/flasher_args.json", R"({
    "write_flash_args" : [ "--flash_mode", "dio", "--flash_size", "4MB", "--flash_freq", "80m" ],
    "flash_settings" : { "flash_mode": "dio", "flash_size": "4MB", "flash_freq": "80m" },
    "flash_files" : {
        "0x0" : "bootloader/bootloader.bin",
        "0x8000" : "partition_table/partition-table.bin",
        "0x10000" : "blink.bin"
    },
    "bootloader" : { "offset" : "0x0", "file" : "bootloader/bootloader.bin" },
    "partition-table" : { "offset" : "0x8000", "file" : "partition_table/partition-table.bin" },
    "app" : { "offset" : "0x10000", "file" : "blink.bin" },
    "extra_esptool_args" : { "after" : "hard_reset", "before" : "default_reset", "stub" : true, "chip" : "esp32c3" }
})");
    }
};

}  // namespace

class ProjectEndToEndTest : public QObject {
    Q_OBJECT

  private slots:
    void an_idf_build_lands_at_its_addresses() {
        QTemporaryDir directory;
        IdfBuild idf;
        QVERIFY(idf.write_into(directory.path()));
        const QString build = idf.folder;
        const auto& files = idf.files;
        // A flash that is neither erased nor zero shows every byte that was touched.
        const QString flash_file = directory.filePath("flash.bin");
        // 4 << 20, a 4 MiB flash.
        const int flash_size = 4 << 20;
        QVERIFY(write_file(flash_file, QByteArray(flash_size, UNTOUCHED)));

        vchip::Options options;
        options.chip = "esp32c3";
        options.flash_file = flash_file.toStdString();
        vchip::VirtualChip chip(options);
        chip.start();
        WindowFixture fixture;
        fixture.ports->entries = {{QString::fromStdString(chip.device_path()), "extra port"}};
        FlasherWindow& w = fixture.open();

        w.import_build_from(build);  // asks to switch from esp32; the fake answers yes
        QCOMPARE(w.chip_combo->currentText(), QString("esp32c3"));
        // One row per file named in flasher_args.json.
        QCOMPARE(w.file_table->file_rows.size(), 3);
        w.start_flash();
        QTRY_VERIFY_WITH_TIMEOUT(!w.stop_btn->isEnabled(), RUN_TIME_LIMIT_MS);

        const QString log = w.log->toPlainText();
        QVERIFY2(!log.contains("== Failed") && !log.contains("== Process error"), qPrintable(log));
        // One verified hash per file, three in all.
        QCOMPARE(log.count("Hash of data verified."), 3);
        // One write_flash for all three, through the RAM flasher with nothing repaired.
        QCOMPARE(log.count("== Running: "), 1);
        QVERIFY2(log.contains("Stub running..."), qPrintable(log));
        QVERIFY2(!log.contains("writing it again through the ROM loader"), qPrintable(log));
        QVERIFY2(!log.contains("sending the block again"), qPrintable(log));
        QCOMPARE(w.status_bar->currentMessage(), QString("Done."));
        QCOMPARE(w.progress->value(), 100);

        const std::vector<std::uint8_t> flash = chip.flash_contents();
        // The chip must keep the flash file's size; otherwise the byte comparisons below would
        // read past its end.
        QCOMPARE(int(flash.size()), flash_size);
        const QByteArray written(reinterpret_cast<const char*>(flash.data()), flash_size);
        QByteArray expected(flash_size, UNTOUCHED);
        // Builds the expected flash from the 0x5a fill plus each file at its address.
        for (const auto& file : files) {
            QCOMPARE(written.mid(file.address, file.bytes.size()), file.bytes);
            // Whole sectors are erased before they are written: the rest of
            // the file's last sector is the only byte range beside it that changes.
            const quint32 end = file.address + file.bytes.size();
            // Rounds the end up to a sector boundary: the bootloader ends at 0x4e30 and rounds to
            // 0x5000; the table ends at 0x8c00 and rounds to 0x9000; the app ends at 0x3a110 and
            // rounds to 0x3b000.
            const quint32 sector_end = (end + SECTOR - 1) / SECTOR * SECTOR;
            expected.replace(file.address, file.bytes.size(), file.bytes);
            // The tail of the last sector is taken from what was written, so whatever the erase
            // left there is accepted; only the range's extent is checked.
            expected.replace(end, sector_end - end, written.mid(end, sector_end - end));
        }
        // Every byte outside the files and their last sectors must still be 0x5a.
        QVERIFY(written == expected);
    }

    // The merge needs no chip or port; the fake prompt supplies the output path, and the worker
    // runs just as for a flash.
    void save_as_one_image_through_the_worker() {
        QTemporaryDir directory;
        IdfBuild idf;
        QVERIFY(idf.write_into(directory.path()));
        WindowFixture fixture;
        FlasherWindow& w = fixture.open();
        w.import_build_from(idf.folder);
        const QString merged = directory.filePath("one image.bin");
        fixture.prompts->file_to_save = merged;

        w.file_table->merge_btn->click();
        QTRY_VERIFY_WITH_TIMEOUT(!w.stop_btn->isEnabled(), RUN_TIME_LIMIT_MS);

        const QString log = w.log->toPlainText();
        QVERIFY2(!log.contains("== Failed") && !log.contains("== Process error"), qPrintable(log));
        QCOMPARE(w.status_bar->currentMessage(), QString("Done."));
        QFile file(merged);
        QVERIFY(file.open(QIODevice::ReadOnly));
        const QByteArray bytes = file.readAll();
        // Each file at its address, 0xFF between them, nothing after the last.
        QByteArray expected(0x10000 + idf.files.last().bytes.size(), char(0xff));
        for (const IdfBuild::File& each : idf.files) {
            expected.replace(each.address, each.bytes.size(), each.bytes);
        }
        QVERIFY(bytes == expected);
    }
};

int main(int argc, char* argv[]) {
    if (argc > 1 && std::strcmp(argv[1], "--run-esptool") == 0) {
        return run_esptool_worker({argv + 2, argv + argc});
    }
    QApplication app(argc, argv);
    ProjectEndToEndTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "test_end_to_end_project.moc"
