// Reading the builds that ESP-IDF, PlatformIO, the Arduino IDE and ESP Web
// Tools leave behind, each from small files laid out as the tool does.

#include <QDir>
#include <QTemporaryDir>
#include <QTest>

#include "fixture_files.h"
#include "tool/build_import.h"

namespace {

// flasher_args.json as ESP-IDF writes it. flash_files lists 0x10000 before 0x8000, while IDF_ROWS
// expects ascending addresses. "stub": false shows up as the --no-stub note, and "chip" becomes
// the imported chip.
const QString IDF_JSON = R"({
  "write_flash_args": ["--flash_mode", "dio", "--flash_size", "2MB", "--flash_freq", "80m"],
  "flash_settings": {"flash_mode": "dio", "flash_size": "2MB", "flash_freq": "80m"},
  "flash_files": {"0x0": "bootloader/bootloader.bin", "0x10000": "my app.bin",
                  "0x8000": "partition_table/partition-table.bin"},
  "extra_esptool_args": {"after": "hard_reset", "before": "default_reset", "stub": false,
                         "chip": "esp32c3"}
})";
// Paths sit under build/, the folder holding flasher_args.json, and the JSON's relative paths
// resolve against it.
const QStringList IDF_FILES = {"build/bootloader/bootloader.bin=@image:esp32c3",
                               "build/my app.bin=@image:esp32c3",
                               "build/partition_table/partition-table.bin=@bytes:3072"};
// Expected rows as "address path", with the path relative to the fixture folder and the address in
// lowercase hex without padding.
const QStringList IDF_ROWS = {"0x0 build/bootloader/bootloader.bin",
                              "0x8000 build/partition_table/partition-table.bin",
                              "0x10000 build/my app.bin"};

// The text form: settings on the first line, then one "address path" per line, where a path may
// contain spaces. Its bootloader sits at 0x1000.
const QString FLASH_ARGS =
    "--flash_mode dio --flash_freq 40m --flash_size 4MB\n"
    "0x1000 bootloader/bootloader.bin\n"
    "0x8000 partition_table/partition-table.bin\n"
    "0x10000 app with spaces.bin\n";
// Laid out under b/, the folder flash_args sits in. The app is plain bytes, not an image.
const QStringList FLASH_ARGS_FILES = {"b/bootloader/bootloader.bin=@image:esp32",
                                      "b/partition_table/partition-table.bin=@bytes:3072",
                                      "b/app with spaces.bin=@bytes:100"};

// The Arduino core's default table: OTA data, two OTA apps, SPIFFS.
const QString ARDUINO_TABLE =
    "@table:nvs:9000:5000,otadata:e000:2000,ota_0:10000:140000,ota_1:150000:140000,"
    "spiffs:290000:170000";
// A table with no OTA data partition, whose factory app sits at 0x10000.
const QString FACTORY_TABLE = "@table:nvs:9000:6000,phy:f000:1000,factory:10000:100000";
// ARDUINO_TABLE puts 0x2000 bytes of OTA data at 0xe000, the slot that the boot_app0.bin rows
// fill.
const QStringList PIO_FILES = {".pio/build/esp32dev/bootloader.bin=@image:esp32",
                               ".pio/build/esp32dev/partitions.bin=" + ARDUINO_TABLE,
                               ".pio/build/esp32dev/firmware.bin=@image:esp32"};
// An Arduino-framework platformio.ini. The rows that use it expect boot_app0.bin, or a blank file,
// at the OTA data address.
const QString PIO_ARDUINO_INI =
    "platformio.ini=[env:esp32dev]\nplatform = espressif32\n"
    "board = esp32dev\nframework = arduino\n";
// boot_app0.bin sits under core/, which the tests make PLATFORMIO_CORE_DIR. Its 8192 bytes equal
// 0x2000, the OTA data size in ARDUINO_TABLE.
const QString BOOT_APP0 =
    "core/packages/framework-arduinoespressif32/tools/partitions/boot_app0.bin=@bytes:8192";

// Two builds. Offsets are JSON numbers in decimal, so 65536 becomes the 0x10000 row, and part
// paths are relative to the manifest's folder.
const QString MANIFEST = R"({"name": "Demo", "builds": [
  {"chipFamily": "ESP32", "parts": [{"path": "esp32/merged.bin", "offset": 0}]},
  {"chipFamily": "ESP32-S3", "parts": [{"path": "s3/bootloader.bin", "offset": 0},
                                      {"path": "s3/app one.bin", "offset": 65536}]}]})";
const QStringList MANIFEST_FILES = {"web/esp32/merged.bin=@bytes:5000",
                                    "web/s3/bootloader.bin=@image:esp32s3",
                                    "web/s3/app one.bin=@bytes:5000"};

}  // namespace

// Every test writes its files into a fresh temporary folder and calls import_build on a path
// inside it, with a selected chip or an empty one for none.
class BuildImportTest : public QObject {
    Q_OBJECT

  private slots:
    void imports_data() {
        QTest::addColumn<QStringList>("files");
        QTest::addColumn<QString>("open");  // relative to the fixture folder
        QTest::addColumn<QString>("chip");  // selected in the window
        QTest::addColumn<QStringList>("rows");
        QTest::addColumn<QString>("settings");  // "chip mode freq size", "-" for none
        QTest::addColumn<QString>("note");      // a note contains it; empty: no notes
        QTest::addColumn<QString>("error");     // the failure contains it; empty: imports

        // ESP-IDF
        QTest::newRow("idf build folder")
            << IDF_FILES + QStringList{"build/flasher_args.json=" + IDF_JSON} << "build"
            << "" << IDF_ROWS << "esp32c3 dio 80m 2MB"
            << "The build asks for --before default_reset, --after hard_reset, --no-stub."
            << "";
        // Opening the project folder finds build/flasher_args.json. The build's esp32c3 is
        // imported even though esp32 is selected.
        QTest::newRow("idf project folder")
            << IDF_FILES + QStringList{"build/flasher_args.json=" + IDF_JSON} << ""
            << "esp32" << IDF_ROWS << "esp32c3 dio 80m 2MB"
            << "--no-stub"
            << "";
        // %DIR% becomes the fixture folder, so the JSON names an absolute path outside b/ and the
        // row keeps that file. With no flash settings, every setting shows as "-" and no note is
        // made.
        QTest::newRow("idf json with an absolute path")
            << QStringList{"elsewhere/app.bin=@bytes:10",
                           R"(b/flasher_args.json={"flash_files": {"0x10000": "%DIR%/elsewhere/app.bin"}})"}
            << "b/flasher_args.json"
            << "" << QStringList{"0x10000 elsewhere/app.bin"} << "- - - -"
            << ""
            << "";
        // Truncated JSON. Like every error in these rows, the message must also start with the
        // fixture folder's path.
        QTest::newRow("idf json that is not JSON")
            << QStringList{"b/flasher_args.json={\"flash_files\": {"} << "b"
            << "" << QStringList{} << ""
            << ""
            << "flasher_args.json: not valid JSON";
        // "1z" is not a hex digit, so the whole address is refused rather than read up to that
        // point.
        QTest::newRow("idf json address not a number")
            << QStringList{"b/a.bin=@bytes:10",
                           R"(b/flasher_args.json={"flash_files": {"0x1z000": "a.bin"}})"}
            << "b"
            << "" << QStringList{} << ""
            << ""
            << "flasher_args.json: the address \"0x1z000\" in flash_files is not a number";
        QTest::newRow("idf json missing file")
            << QStringList{R"(b/flasher_args.json={"flash_files": {"0x10000": "gone.bin"}})"} << "b"
            << "" << QStringList{} << ""
            << ""
            << "flasher_args.json: the file for 0x10000 (gone.bin) does not exist";
        // Valid JSON that has no flash_files is treated as no known kind at all.
        QTest::newRow("json of neither kind")
            << QStringList{R"(b/flasher_args.json={"files": {}})"} << "b"
            << "" << QStringList{} << ""
            << ""
            << "neither an ESP-IDF flasher_args.json";
        // Rows resolve against b/, the folder of flash_args, and the settings come from its first
        // line. The chip stays "-" even though the bootloader is an ESP32 image.
        QTest::newRow("idf flash_args")
            << FLASH_ARGS_FILES + QStringList{"b/flash_args=" + FLASH_ARGS} << "b/flash_args"
            << ""
            << QStringList{"0x1000 b/bootloader/bootloader.bin",
                           "0x8000 b/partition_table/partition-table.bin",
                           "0x10000 b/app with spaces.bin"}
            << "- dio 40m 4MB"
            << ""
            << "";
        QTest::newRow("flash_args address not a number")
            << QStringList{"b/a.bin=@bytes:10", "b/flash_args=--flash_mode dio\nzz a.bin\n"} << "b"
            << "" << QStringList{} << ""
            << ""
            << "flash_args: line 2: the address \"zz\" is not a number";
        // A flash_args with no options line still reaches the file check.
        QTest::newRow("flash_args missing file")
            << QStringList{"b/flash_args=0x10000 gone.bin\n"} << "b"
            << "" << QStringList{} << ""
            << ""
            << "the file for 0x10000 (gone.bin) does not exist";

        // PlatformIO
        QTest::newRow("platformio arduino with boot_app0")
            << PIO_FILES + QStringList{PIO_ARDUINO_INI, BOOT_APP0} << ".pio/build/esp32dev"
            << ""
            << QStringList{"0x1000 .pio/build/esp32dev/bootloader.bin",
                           "0x8000 .pio/build/esp32dev/partitions.bin",
                           "0xe000 core/packages/framework-arduinoespressif32/tools/partitions/"
                           "boot_app0.bin",
                           "0x10000 .pio/build/esp32dev/firmware.bin"}
            << "esp32 - - -"
            << ""
            << "";
        // Opened at the project root. With no boot_app0.bin under core/, the 0xe000 row becomes a
        // blank file the size of the OTA data (0x2000), made under the XDG_CACHE_HOME the test
        // sets. A note says where boot_app0.bin was looked for.
        QTest::newRow("platformio arduino, framework not installed")
            << PIO_FILES + QStringList{PIO_ARDUINO_INI} << ""
            << ""
            << QStringList{"0x1000 .pio/build/esp32dev/bootloader.bin",
                           "0x8000 .pio/build/esp32dev/partitions.bin",
                           "0xe000 cache/test_build_import/blank-0x2000.bin",
                           "0x10000 .pio/build/esp32dev/firmware.bin"}
            << "esp32 - - -"
            << "boot_app0.bin (for 0xe000) was not found at"
            << "";
        // The app goes to the table's factory partition at 0x20000 instead of 0x10000, and the
        // ESP32-C3 bootloader goes to 0x0.
        QTest::newRow("platformio, the app where the table's factory partition is")
            << QStringList{"p/.pio/build/e/bootloader.bin=@image:esp32c3",
                           "p/.pio/build/e/"
                           "partitions.bin=@table:nvs:9000:6000,factory:20000:100000",
                           "p/.pio/build/e/firmware.bin=@image:esp32c3",
                           "p/platformio.ini=[env:e]\nframework = espidf\n"}
            << "p/.pio/build/e"
            << ""
            << QStringList{"0x0 p/.pio/build/e/bootloader.bin",
                           "0x8000 p/.pio/build/e/partitions.bin",
                           "0x20000 p/.pio/build/e/firmware.bin"}
            << "esp32c3 - - -"
            << ""
            << "";
        // With no factory partition the app takes ota_0 at 0x20000, and boot_app0.bin follows the
        // OTA data to 0xf000.
        QTest::newRow("platformio arduino, OTA apps only and moved OTA data")
            << QStringList{".pio/build/esp32dev/bootloader.bin=@image:esp32",
                           ".pio/build/esp32dev/"
                           "partitions.bin=@table:nvs:9000:6000,otadata:f000:2000,"
                           "ota_0:20000:100000,ota_1:120000:100000",
                           ".pio/build/esp32dev/firmware.bin=@image:esp32", PIO_ARDUINO_INI,
                           BOOT_APP0}
            << ".pio/build/esp32dev"
            << ""
            << QStringList{"0x1000 .pio/build/esp32dev/bootloader.bin",
                           "0x8000 .pio/build/esp32dev/partitions.bin",
                           "0xf000 core/packages/framework-arduinoespressif32/tools/partitions/"
                           "boot_app0.bin",
                           "0x20000 .pio/build/esp32dev/firmware.bin"}
            << "esp32 - - -"
            << ""
            << "";
        // The @bytes fixture fills with 0x5a, which is why the note quotes "5a 5a". partitions.bin
        // still gets its 0x8000 row, and the app falls back to 0x10000 with a note.
        QTest::newRow("platformio, partitions.bin that is no table")
            << QStringList{"e/bootloader.bin=@image:esp32", "e/partitions.bin=@bytes:3072",
                           "e/firmware.bin=@image:esp32"}
            << "e"
            << ""
            << QStringList{"0x1000 e/bootloader.bin", "0x8000 e/partitions.bin",
                           "0x10000 e/firmware.bin"}
            << "esp32 - - -"
            << "no partition table at 0x8000 (it starts with 5a 5a, not aa 50); the app is placed "
               "at the usual 0x10000."
            << "";
        // Neither the bootloader nor the app is an image, so the selected esp32s3 sets the
        // bootloader address to 0x0 while the imported chip stays "-". Opening firmware.bin itself
        // still finds its folder. boot_app0.bin is present, but no row uses it because
        // FACTORY_TABLE has no OTA data.
        QTest::newRow("platformio espidf, bootloader address from the selected chip")
            << QStringList{"p/.pio/build/s3/bootloader.bin=@bytes:4000",
                           "p/.pio/build/s3/partitions.bin=" + FACTORY_TABLE,
                           "p/.pio/build/s3/firmware.bin=@bytes:4000",
                           "p/platformio.ini=[env]\nframework = espidf\n[env:s3]\nboard = x\n",
                           BOOT_APP0}
            << "p/.pio/build/s3/firmware.bin"
            << "esp32s3"
            << QStringList{"0x0 p/.pio/build/s3/bootloader.bin",
                           "0x8000 p/.pio/build/s3/partitions.bin",
                           "0x10000 p/.pio/build/s3/firmware.bin"}
            << "- - - -"
            << ""
            << "";
        // A PlatformIO folder without partitions.bin is refused.
        QTest::newRow("platformio without partitions.bin")
            << QStringList{"e/bootloader.bin=@image:esp32", "e/firmware.bin=@bytes:10"} << "e"
            << "" << QStringList{} << ""
            << ""
            << "partitions.bin: no such file";
        // With no image to read a chip from and no chip selected, the import fails and asks for a
        // chip.
        QTest::newRow("platformio bootloader naming no chip, none selected")
            << QStringList{"e/bootloader.bin=@bytes:100", "e/partitions.bin=@bytes:10",
                           "e/firmware.bin=@bytes:10"}
            << "e"
            << "" << QStringList{} << ""
            << ""
            << "select the chip";

        // Arduino IDE
        QTest::newRow("arduino export")
            << QStringList{"Blink/Blink.ino.bootloader.bin=@image:esp32s3",
                           "Blink/Blink.ino.partitions.bin=" + ARDUINO_TABLE,
                           "Blink/Blink.ino.bin=@image:esp32s3", "Blink/Blink.ino.elf=@bytes:10"}
            << "Blink"
            << "esp32"
            << QStringList{"0x0 Blink/Blink.ino.bootloader.bin",
                           "0x8000 Blink/Blink.ino.partitions.bin",
                           "0xe000 cache/test_build_import/blank-0x2000.bin",
                           "0x10000 Blink/Blink.ino.bin"}
            << "esp32s3 - - -"
            << "The partition table has OTA data at 0xe000 (0x2000 bytes) and the build brings no "
               "file for it: it is reset to blank, so the board boots the new app"
            << "";
        // The app goes to the factory partition at 0x40000, and with no OTA data in the table no
        // blank row is added.
        QTest::newRow("arduino export, factory app elsewhere and no OTA data")
            << QStringList{"B/B.ino.bootloader.bin=@image:esp32c3",
                           "B/B.ino.partitions.bin=@table:nvs:9000:6000,factory:40000:100000",
                           "B/B.ino.bin=@image:esp32c3"}
            << "B"
            << ""
            << QStringList{"0x0 B/B.ino.bootloader.bin", "0x8000 B/B.ino.partitions.bin",
                           "0x40000 B/B.ino.bin"}
            << "esp32c3 - - -"
            << ""
            << "";
        // A merged image opened directly becomes one row at 0x0 with no settings, and the selected
        // esp32 is not copied into the build.
        QTest::newRow("arduino merged image only")
            << QStringList{"My Sketch/My Sketch.ino.merged.bin=@bytes:9000"}
            << "My Sketch/My Sketch.ino.merged.bin"
            << "esp32" << QStringList{"0x0 My Sketch/My Sketch.ino.merged.bin"} << "- - - -"
            << ""
            << "";
        // Two sketch names in one folder are refused, and the error names both.
        QTest::newRow("arduino folder of two sketches")
            << QStringList{"x/A.ino.bin=@bytes:10", "x/B.ino.merged.bin=@bytes:10"} << "x"
            << "" << QStringList{} << ""
            << ""
            << "several sketches (A, B)";
        // A sketch with an app and a bootloader but neither a merged image nor a partitions file
        // is refused.
        QTest::newRow("arduino export missing its partitions")
            << QStringList{"x/A.ino.bin=@bytes:10", "x/A.ino.bootloader.bin=@image:esp32"} << "x"
            << "" << QStringList{} << ""
            << ""
            << "has neither A.ino.merged.bin";

        // ESP Web Tools
        QTest::newRow("manifest, build of the selected chip")
            << MANIFEST_FILES + QStringList{"web/manifest.json=" + MANIFEST} << "web"
            << "esp32s3" << QStringList{"0x0 web/s3/bootloader.bin", "0x10000 web/s3/app one.bin"}
            << "esp32s3 - - -"
            << ""
            << "";
        // With no chip selected, the first build is taken and a note names it.
        QTest::newRow("manifest, no chip selected: the first build")
            << MANIFEST_FILES + QStringList{"web/manifest.json=" + MANIFEST} << "web/manifest.json"
            << "" << QStringList{"0x0 web/esp32/merged.bin"} << "esp32 - - -"
            << "took the first (ESP32)"
            << "";
        // The error lists the families the manifest has, in file order.
        QTest::newRow("manifest without the selected chip")
            << MANIFEST_FILES + QStringList{"web/manifest.json=" + MANIFEST} << "web"
            << "esp32c6" << QStringList{} << ""
            << ""
            << "manifest.json: has no build for the ESP32-C6 (it has builds for ESP32, ESP32-S3)";
        // Offsets must be JSON numbers, so hex text is refused.
        QTest::newRow("manifest offset given as text")
            << QStringList{"w/a.bin=@bytes:10",
                           R"(w/manifest.json={"builds": [{"chipFamily": "ESP32", "parts": [{"path": "a.bin", "offset": "0x1000"}]}]})"}
            << "w"
            << "" << QStringList{} << ""
            << ""
            << "the offset of a.bin is not a number";
        // An ESP8266 build maps to the esp8266 chip.
        QTest::newRow("manifest for the ESP8266, now offered")
            << QStringList{"w/a.bin=@bytes:10",
                           R"(w/manifest.json={"builds": [{"chipFamily": "ESP8266", "parts": [{"path": "a.bin", "offset": 0}]}]})"}
            << "w"
            << "" << QStringList{"0x0 w/a.bin"} << "esp8266 - - -"
            << ""
            << "";
        // A family with no matching chip here still imports its rows, leaving the chip as "-" and
        // adding a note.
        QTest::newRow("manifest for a chip this program does not offer")
            << QStringList{"w/a.bin=@bytes:10",
                           R"(w/manifest.json={"builds": [{"chipFamily": "ESP32-P4", "parts": [{"path": "a.bin", "offset": 0}]}]})"}
            << "w"
            << "" << QStringList{"0x0 w/a.bin"} << "- - - -"
            << "The build is for ESP32-P4, which this program does not offer."
            << "";
        QTest::newRow("manifest that is not JSON")
            << QStringList{"w/manifest.json={\"builds\": [}"} << "w"
            << "" << QStringList{} << ""
            << ""
            << "manifest.json: not valid JSON";
        // The offset 4096 appears as 0x1000 in the message.
        QTest::newRow("manifest part missing")
            << QStringList{R"(w/manifest.json={"builds": [{"chipFamily": "ESP32", "parts": [{"path": "gone.bin", "offset": 4096}]}]})"}
            << "w"
            << "" << QStringList{} << ""
            << ""
            << "the file for 0x1000 (gone.bin) does not exist";

        // Neither
        QTest::newRow("nothing there") << QStringList{} << "absent"
                                       << "" << QStringList{} << ""
                                       << ""
                                       << "absent: no such file or folder";
        // An existing folder with no recognised build gives this error, unlike a path that does
        // not exist.
        QTest::newRow("folder of something else") << QStringList{"docs/readme.txt=hello"} << "docs"
                                                  << "" << QStringList{} << ""
                                                  << ""
                                                  << "holds no build this program reads";
    }

    // Where the board's partition table is read for "Partitions" and for
    // keeping saved settings: as the build says, or where its table row goes.
    void names_the_partition_table_data() {
        QTest::addColumn<QStringList>("files");
        QTest::addColumn<QString>("open");
        QTest::addColumn<QString>("offset");
        // A copy of IDF_JSON with the table moved to 0x9000, both in flash_files and in a
        // "partition-table" object inserted before extra_esptool_args.
        QString moved = IDF_JSON;
        moved.replace(R"("0x8000": "partition_table/partition-table.bin")",
                      R"("0x9000": "partition_table/partition-table.bin")");
        moved.replace(
            R"("extra_esptool_args")",
            R"("partition-table": {"offset": "0x9000", "file": "partition_table/partition-table.bin"},
  "extra_esptool_args")");
        QTest::newRow("flasher_args.json saying so")
            << IDF_FILES + QStringList{"build/flasher_args.json=" + moved}
            << "build/flasher_args.json"
            << "0x9000";
        // flash_args has no such entry, so the offset comes from the table's row at 0x8000.
        QTest::newRow("flash_args, by its table row")
            << FLASH_ARGS_FILES + QStringList{"b/flash_args=" + FLASH_ARGS} << "b/flash_args"
            << "0x8000";
        // A merged image yields no offset, shown as "-".
        QTest::newRow("a merged image has no table row")
            << QStringList{"My Sketch/My Sketch.ino.merged.bin=@bytes:9000"}
            << "My Sketch/My Sketch.ino.merged.bin"
            << "-";
    }
    void names_the_partition_table() {
        QFETCH(QStringList, files);
        QFETCH(QString, open);
        QFETCH(QString, offset);
        QTemporaryDir folder;
        QVERIFY(folder.isValid());
        QVERIFY(write_fixture_files(folder.path(), files));
        const ImportOutcome outcome = import_build(QDir(folder.path()).filePath(open), "esp32");
        QVERIFY2(outcome.build, qPrintable(outcome.error));
        const auto found = outcome.build->partition_table_offset;
        // The offset is printed in lowercase hex without padding, or as "-" when the build has
        // none.
        QCOMPARE(found ? "0x" + QString::number(*found, 16) : QString("-"), offset);
    }

    // The ELF file a build leaves, for decoding the board's crash reports.
    void finds_the_elf_data() {
        QTest::addColumn<QStringList>("files");
        QTest::addColumn<QString>("open");
        QTest::addColumn<QString>("elf");
        const QStringList idf = IDF_FILES + QStringList{"build/flasher_args.json=" + IDF_JSON};
        // other.elf sits beside the named file, so the name from project_description.json must win
        // over any other .elf in the folder.
        QTest::newRow("ESP-IDF: named in project_description.json")
            << idf + QStringList{R"(build/project_description.json={"app_elf": "my app.elf"})",
                                 "build/my app.elf=@bytes:64", "build/other.elf=@bytes:64"}
            << "build/flasher_args.json"
            << "build/my app.elf";
        // A named ELF that is missing gives no ELF rather than some other file.
        QTest::newRow("ESP-IDF: named, but not there")
            << idf + QStringList{R"(build/project_description.json={"app_elf": "gone.elf"})"}
            << "build"
            << "-";
        QTest::newRow("PlatformIO: firmware.elf")
            << PIO_FILES + QStringList{".pio/build/esp32dev/firmware.elf=@bytes:64"}
            << ".pio/build/esp32dev"
            << ".pio/build/esp32dev/firmware.elf";
        QTest::newRow("Arduino IDE: <sketch>.ino.elf")
            << QStringList{"My Sketch/My Sketch.ino.merged.bin=@bytes:9000",
                           "My Sketch/My Sketch.ino.elf=@bytes:64"}
            << "My Sketch/My Sketch.ino.merged.bin"
            << "My Sketch/My Sketch.ino.elf";
        // A flash_args build with no ELF beside it finds none.
        QTest::newRow("none left")
            << FLASH_ARGS_FILES + QStringList{"b/flash_args=" + FLASH_ARGS} << "b/flash_args"
            << "-";
    }
    void finds_the_elf() {
        QFETCH(QStringList, files);
        QFETCH(QString, open);
        QFETCH(QString, elf);
        QTemporaryDir folder;
        QVERIFY(folder.isValid());
        QVERIFY(write_fixture_files(folder.path(), files));
        // As in imports(), PlatformIO lookups and any blank OTA data file stay inside the
        // temporary folder.
        qputenv("PLATFORMIO_CORE_DIR", folder.filePath("core").toUtf8());
        qputenv("XDG_CACHE_HOME", folder.filePath("cache").toUtf8());
        const ImportOutcome outcome = import_build(QDir(folder.path()).filePath(open), "esp32");
        QVERIFY2(outcome.build, qPrintable(outcome.error));
        const QString found = outcome.build->elf;
        // The found path is compared relative to the fixture folder, or as "-" when it is empty.
        QCOMPARE(found.isEmpty() ? QString("-") : QDir(folder.path()).relativeFilePath(found), elf);
    }

    void imports() {
        QFETCH(QStringList, files);
        QFETCH(QString, open);
        QFETCH(QString, chip);
        QFETCH(QStringList, rows);
        QFETCH(QString, settings);
        QFETCH(QString, note);
        QFETCH(QString, error);
        // The folder and its contents are removed when the test function returns.
        QTemporaryDir folder;
        QVERIFY(folder.isValid());
        QVERIFY(write_fixture_files(folder.path(), files));
        // PlatformIO's packages are looked for here, never in the real home;
        // a blank file made for OTA data is kept here too.
        qputenv("PLATFORMIO_CORE_DIR", folder.filePath("core").toUtf8());
        qputenv("XDG_CACHE_HOME", folder.filePath("cache").toUtf8());

        const ImportOutcome outcome = import_build(QDir(folder.path()).filePath(open), chip);

        // A row with an error expects no build at all, and only needs the message to contain the
        // given text.
        if (!error.isEmpty()) {
            QVERIFY(!outcome.build);
            QVERIFY2(outcome.error.contains(error), qPrintable(outcome.error));
            // The line names the file it is about.
            QVERIFY2(outcome.error.startsWith(QDir::toNativeSeparators(folder.path())),
                     qPrintable(outcome.error));
            return;
        }
        QVERIFY2(outcome.build, qPrintable(outcome.error));
        const ImportedBuild& build = *outcome.build;
        QStringList got;
        // Every row must come back enabled and with an absolute path, even when the build file
        // gave a relative one.
        for (const FlashRow& row : build.rows) {
            QVERIFY(row.enabled);
            QVERIFY2(QDir::isAbsolutePath(row.path), qPrintable(row.path));
            // QString::number in base 16 gives lowercase digits without padding, so 0xE000 prints
            // as "0xe000", matching how the expected rows are written.
            got << "0x" + QString::number(row.address, 16) + " " +
                       QDir(folder.path()).relativeFilePath(row.path);
            // Blank files made for OTA data must be non-empty and contain only 0xFF bytes.
            if (QFileInfo(row.path).fileName().startsWith("blank-")) {
                QFile blank(row.path);
                QVERIFY(blank.open(QIODevice::ReadOnly));
                const QByteArray bytes = blank.readAll();
                QVERIFY(!bytes.isEmpty() && bytes.count('\xFF') == bytes.size());
            }
        }
        // The lists are compared in order, so the order of the rows is checked too.
        QCOMPARE(got, rows);
        const auto shown = [](const QString& value) { return value.isEmpty() ? "-" : value; };
        // The values are joined in the order chip, mode, frequency, size, as in "esp32c3 dio 80m
        // 2MB", with "-" for each empty value.
        QCOMPARE(QStringList({shown(build.chip), shown(build.flash_mode), shown(build.flash_freq),
                              shown(build.flash_size)})
                     .join(' '),
                 settings);
        // An empty note column means the build must carry no notes at all. Otherwise, the joined
        // notes only need to contain the given text.
        if (note.isEmpty()) {
            QVERIFY2(build.notes.isEmpty(), qPrintable(build.notes.join('\n')));
        } else {
            QVERIFY2(build.notes.join('\n').contains(note), qPrintable(build.notes.join('\n')));
        }
        // Every imported build must carry a description.
        QVERIFY(!build.description.isEmpty());
    }
};

// Runs on a QCoreApplication, with no GUI.
QTEST_GUILESS_MAIN(BuildImportTest)
#include "test_build_import.moc"
