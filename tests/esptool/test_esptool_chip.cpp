// The engine's commands run in-process against the simulated chip on a
// pseudo-terminal: detection, erase and writes compared byte for byte with
// the chip's flash, and every fault mode ending in a FatalError.

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QTest>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <functional>
#include <sstream>
#include <thread>

#include "chip_run.h"
#include "esptool/base/errors.h"
#include "esptool/commands/commands.h"
#include "esptool/transport/usb_devices.h"
#include "firmware_image.h"
#include "sim/virtual_chip.h"

// Each test slot starts a simulated chip, builds connection options for it, and hands one esptool
// command to run(), which returns an Outcome. The test then checks the Outcome's error text, its
// printed output, and, where flash is involved, the chip's flash bytes as read back with
// flash_slice or flash_contents. Slots ending in _data give the rows for the slot of the same
// name, and each row is read with QFETCH. The metatype declaration is what lets vchip::Fault serve
// as a column type in those rows. Image files and link paths are placed in one temporary directory
// that every slot shares.
Q_DECLARE_METATYPE(vchip::Fault)

namespace {

// No line esptool prints only when something worked.
void expect_no_success_line(const std::string& output) {
    // Any one of these lines in the output fails the check, and the whole output is shown as the
    // failure message. A QVERIFY2 failure inside this helper returns only from the helper, so the
    // calling slot keeps running after the failure is recorded.
    for (const char* success : {"Hash of data verified.", "Chip erase completed successfully",
                                "Hard resetting via RTS pin...", "Leaving..."}) {
        QVERIFY2(!contains(output, success), output.c_str());
    }
}

}  // namespace

// Qt Test runs each private slot as a test function, in order. A slot named X_data is not a test
// of its own: it supplies the rows, and X runs once per row.
class EsptoolAgainstChip : public QObject {
    Q_OBJECT

  private:
    // Lives as long as the test object, so all slots share it. Repeated names such as "image.bin"
    // are simply rewritten by later slots. Some paths in it, such as ttyNOPE and absent.bin, are
    // only named and never created here.
    QTemporaryDir directory_;

    // Returns the path of the written file as a std::string, ready to go into
    // WriteFlashOptions::images.
    std::string write_file(const QString& name, const QByteArray& data) {
        return write_test_file(directory_, name, data);
    }

  private slots:
    // Only the ESP8266 row expects a real "Chip ID: 0x" line. Every ESP32-family row expects the
    // warning that the chip has no ID instead.
    void detects_every_chip_data() {
        QTest::addColumn<QString>("key");
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("chip_id_line");
        QTest::newRow("esp32") << "esp32"
                               << "ESP32"
                               << "Warning: ESP32 has no Chip ID.";
        QTest::newRow("esp32s2") << "esp32s2"
                                 << "ESP32-S2"
                                 << "Warning: ESP32-S2 has no Chip ID.";
        QTest::newRow("esp32s3") << "esp32s3"
                                 << "ESP32-S3"
                                 << "Warning: ESP32-S3 has no Chip ID.";
        QTest::newRow("esp32c3") << "esp32c3"
                                 << "ESP32-C3"
                                 << "Warning: ESP32-C3 has no Chip ID.";
        QTest::newRow("esp32c6") << "esp32c6"
                                 << "ESP32-C6"
                                 << "Warning: ESP32-C6 has no Chip ID.";
        QTest::newRow("esp32h2") << "esp32h2"
                                 << "ESP32-H2"
                                 << "Warning: ESP32-H2 has no Chip ID.";
        QTest::newRow("esp32c2") << "esp32c2"
                                 << "ESP32-C2"
                                 << "Warning: ESP32-C2 has no Chip ID.";
        QTest::newRow("esp8266") << "esp8266"
                                 << "ESP8266"
                                 << "Chip ID: 0x";
    }

    void detects_every_chip() {
        QFETCH(QString, key);
        QFETCH(QString, name);
        QFETCH(QString, chip_id_line);
        // A fresh simulated chip per row, so no state carries over from the previous chip.
        auto chip = started_chip(key.toStdString());
        const Outcome outcome =
            run([&](std::ostream& out) { esptool::chip_id(connect_to(*chip), out); });
        QVERIFY2(outcome.error.empty(), (outcome.error + "\n" + outcome.output).c_str());
        const std::string& output = outcome.output;
        // The trailing newline makes the name match exactly. For example, on an ESP32-S3,
        // "Detecting chip type... ESP32\n" would not match "...ESP32-S3\n".
        QVERIFY2(contains(output, "Detecting chip type... " + name.toStdString() + "\n"),
                 output.c_str());
        // The leading "\n" ties each label to the start of a line rather than to text anywhere in
        // the output.
        QVERIFY2(contains(output, "\nChip is "), output.c_str());
        QVERIFY2(contains(output, "\nFeatures: "), output.c_str());
        QVERIFY2(contains(output, "\nCrystal is "), output.c_str());
        QVERIFY2(contains(output, "\nMAC: "), output.c_str());
        QVERIFY2(contains(output, chip_id_line.toStdString()), output.c_str());
        // No after-reset option is set, so the run is expected to end with the RTS hard reset.
        QVERIFY2(contains(output, "Hard resetting via RTS pin...\n"), output.c_str());
    }

    // The board is an ESP32-C6 but --chip says ESP32-S3. The exact error must name both chips.
    // Because a chip was given, there is no autodetection line, and nothing may claim success.
    void chip_argument_that_disagrees_names_both() {
        auto chip = started_chip("esp32c6");
        const Outcome outcome =
            run([&](std::ostream& out) { esptool::chip_id(connect_to(*chip, "esp32s3"), out); });
        QCOMPARE(QString::fromStdString(outcome.error),
                 QStringLiteral("This chip is ESP32-C6, not ESP32-S3. Wrong --chip argument?"));
        QVERIFY(!contains(outcome.output, "Detecting chip type"));
        expect_no_success_line(outcome.output);
    }

    // With a matching --chip, the detection line is skipped but "Chip is" still prints. With
    // no_reset, the run must stay in the bootloader instead of hard resetting.
    void chip_argument_that_agrees_and_after_no_reset() {
        auto chip = started_chip("esp32s2");
        esptool::ConnectOptions options = connect_to(*chip, "esp32s2");
        options.after = esptool::AfterReset::no_reset;
        const Outcome outcome = run([&](std::ostream& out) { esptool::read_mac(options, out); });
        QVERIFY2(outcome.error.empty(), outcome.error.c_str());
        QVERIFY(!contains(outcome.output, "Detecting chip type"));
        QVERIFY(contains(outcome.output, "Chip is ESP32-S2"));
        QVERIFY(contains(outcome.output, "Staying in bootloader.\n"));
        QVERIFY(!contains(outcome.output, "Hard resetting"));
    }

    void flash_id_reports_the_detected_size() {
        auto chip = started_chip("esp32s3");
        const Outcome outcome =
            run([&](std::ostream& out) { esptool::flash_id(connect_to(*chip), out); });
        QVERIFY2(outcome.error.empty(), outcome.error.c_str());
        // "Device: " plus four hex digits and the terminator comes to 13 bytes, which fits in 16.
        char device[16];
        // Takes bits 8–15 and then bits 16–23 of the chip's flash ID. For example, a flash_id() of
        // 0x00ABCD12 gives "Device: cdab".
        std::snprintf(device, sizeof device, "Device: %02x%02x", (chip->flash_id() >> 8) & 0xFF,
                      (chip->flash_id() >> 16) & 0xFF);
        QVERIFY2(contains(outcome.output, device), outcome.output.c_str());
        // The board is built with no flash_size set, and it must report 4MB.
        QVERIFY2(contains(outcome.output, "Detected flash size: 4MB\n"), outcome.output.c_str());
    }

    void writes_match_the_flash_data() {
        // Rows cover plain and deflated writes, both baud rates, and alignment. "Filling the
        // flash" ends exactly at 0x3FF000 + 4096 = 0x400000, the last byte of the 4 MiB flash. The
        // 0x20100 rows start 0x100 bytes into a sector.
        QTest::addColumn<QString>("key");
        QTest::addColumn<bool>("compress");
        QTest::addColumn<int>("size");
        QTest::addColumn<uint>("address");
        QTest::addColumn<uint>("baud");
        QTest::newRow("esp32 plain small at 921600")
            << "esp32" << false << 5001 << 0x10000u << 921600u;
        QTest::newRow("esp32s3 deflated small at 921600")
            << "esp32s3" << true << 5001 << 0x10000u << 921600u;
        QTest::newRow("esp32c3 deflated 1MiB") << "esp32c3" << true << (1 << 20) << 0x0u << 115200u;
        QTest::newRow("esp32c3 plain, filling the flash")
            << "esp32c3" << false << 4096 << 0x3FF000u << 115200u;
        QTest::newRow("esp32c6 plain 1MiB")
            << "esp32c6" << false << (1 << 20) << 0x100000u << 115200u;
        QTest::newRow("esp32h2 deflated unaligned")
            << "esp32h2" << true << 3000 << 0x20100u << 115200u;
        QTest::newRow("esp32c2 plain unaligned at 921600")
            << "esp32c2" << false << 3000 << 0x20100u << 921600u;
        QTest::newRow("esp32s2 deflated") << "esp32s2" << true << 70000 << 0x8000u << 115200u;
        QTest::newRow("esp8266 plain") << "esp8266" << true << 70000 << 0x8000u << 115200u;
    }

    void writes_match_the_flash() {
        QFETCH(QString, key);
        QFETCH(bool, compress);
        QFETCH(int, size);
        QFETCH(uint, address);
        QFETCH(uint, baud);
        // Half random, half zeros: the deflated stream has both kinds of block.
        QByteArray image = random_bytes(size / 2, 7) + QByteArray(size - size / 2, '\0');
        // Every row writes to the same name, "image.bin", so each row overwrites the previous
        // row's file.
        const std::string path = write_file("image.bin", image);
        auto chip = started_chip(key.toStdString());

        esptool::ConnectOptions options = connect_to(*chip);
        options.baud = baud;
        // The ESP8266's ROM path here; its stub has test_flasher_esp8266.
        options.no_stub = key == "esp8266";
        esptool::WriteFlashOptions write;
        write.compress = compress;
        write.images = {{address, path}};
        const Outcome outcome = run([&](esptool::ProgressListener& progress, std::ostream& out) {
            esptool::write_flash(options, write, progress, out);
        });
        QVERIFY2(outcome.error.empty(), (outcome.error + "\n" + outcome.output).c_str());
        // The written range must equal the file exactly, byte for byte.
        QCOMPARE(flash_slice(*chip, address, image.size()), image);
        // The rest of the first and last sectors stays erased.
        const std::uint32_t sector_start = address & ~0xFFFu;
        QCOMPARE(flash_slice(*chip, sector_start, address - sector_start),
                 QByteArray(address - sector_start, '\xFF'));
        const std::uint32_t end = address + static_cast<std::uint32_t>(image.size());
        // Rounds the end up to the next sector. For example, 0x20100 + 3000 = 0x20CB8 rounds to
        // 0x21000, leaving 0x348 bytes that must still be 0xFF. An image that ends on a sector
        // boundary, like 0x3FF000 + 4096, leaves an empty slice.
        const std::uint32_t sector_end = (end + 0xFFFu) & ~0xFFFu;
        QCOMPARE(flash_slice(*chip, end, sector_end - end), QByteArray(sector_end - end, '\xFF'));

        const std::string& output = outcome.output;
        QVERIFY2(contains(output, "Configuring flash size...\n"), output.c_str());
        QVERIFY2(contains(output, "Writing at 0x"), output.c_str());
        QVERIFY2(contains(output, "(100 %)\n"), output.c_str());
        // Only deflated writes on ESP32-family chips expect the "compressed) at 0x" wording. All
        // other rows are checked for the "Wrote " line.
        QVERIFY2(contains(output, compress && key != "esp8266" ? "compressed) at 0x" : "Wrote "),
                 output.c_str());
        if (key != "esp8266") {
            QVERIFY2(contains(output, "Hash of data verified.\n"), output.c_str());
        } else {
            // Its ROM has no MD5: the write must not pass for a checked one.
            QVERIFY2(contains(output,
                              "\nWARNING: Data written at 0x00008000 not verified: the "
                              "ESP8266 ROM cannot compute an MD5 of the flash.\n"),
                     output.c_str());
            QVERIFY(!contains(output, "Hash of data verified"));
        }
        // Both lines must appear together and in this order: leaving the loader, then the RTS
        // reset.
        QVERIFY2(contains(output, "\nLeaving...\nHard resetting via RTS pin...\n"), output.c_str());
        // The sector-alignment warning is required only when the address was not on a 0x1000
        // boundary.
        if (address != sector_start) {
            QVERIFY2(contains(output, "is not aligned to a 0x1000 byte flash sector"),
                     output.c_str());
        }
        // Only the 921600 rows change the rate. The 115200 rows stay at the rate they connected
        // at.
        if (baud != 115200) {
            QVERIFY2(
                contains(output, "Changing baud rate to " + std::to_string(baud) + "\nChanged.\n"),
                output.c_str());
            // The chip's own line rate, not the host's: the image crossed
            // at the new rate (its random half, at least, does not deflate).
            // A divider gives the rate to within a fraction of a percent.
            const vchip::LinkStats stats = chip->link_stats();
            // Looks for a rate the chip measured within 1% of the one asked for. At 921600 that
            // means within 9216 baud.
            const auto fast =
                std::find_if(stats.rates.begin(), stats.rates.end(), [&](const auto& rate) {
                    return std::abs(static_cast<double>(rate.baud) - baud) < baud / 100.0;
                });
            // More bytes than the random half of the image must have reached the chip at that
            // rate. For a 5001-byte image, that is more than 2500 bytes.
            QVERIFY2(fast != stats.rates.end() && fast->to_chip > std::uint64_t(image.size() / 2),
                     "the write did not cross at the new rate");
        }
    }

    // An ESP32 with a 26 MHz crystal: the estimate from the divider the
    // ROM's autobaud left says so, and the ROM's baud-rate change, asked
    // with the correction for its own clock, still lands on the rate asked.
    void esp32_with_a_26mhz_crystal() {
        // Every other board here is built without setting crystal_mhz. This one is set to 26 so
        // the crystal estimate is tested.
        vchip::Options board;
        board.chip = "esp32";
        board.crystal_mhz = 26;
        auto chip = started_chip(board);
        const Outcome id =
            run([&](std::ostream& out) { esptool::chip_id(connect_to(*chip), out); });
        QVERIFY2(id.error.empty(), (id.error + "\n" + id.output).c_str());
        QVERIFY2(contains(id.output, "\nCrystal is 26MHz\n"), id.output.c_str());
        // The estimate must match the real crystal, so no mismatch warning may appear.
        QVERIFY2(!contains(id.output, "WARNING: Detected crystal"), id.output.c_str());

        const QByteArray image = random_bytes(5001, 3);
        esptool::ConnectOptions options = connect_to(*chip);
        options.baud = 921600;
        esptool::WriteFlashOptions write;
        write.images = {{0x10000, write_file("image.bin", image)}};
        const Outcome written = run([&](esptool::ProgressListener& progress, std::ostream& out) {
            esptool::write_flash(options, write, progress, out);
        });
        QVERIFY2(written.error.empty(), (written.error + "\n" + written.output).c_str());
        QCOMPARE(flash_slice(*chip, 0x10000, image.size()), image);
        const vchip::LinkStats stats = chip->link_stats();
        // Same test as in writes_match_the_flash: a rate within 9216 of 921600, carrying more than
        // the 2500 random bytes that cannot deflate.
        QVERIFY(std::any_of(stats.rates.begin(), stats.rates.end(), [](const auto& rate) {
            return std::abs(static_cast<double>(rate.baud) - 921600) < 9216 &&
                   rate.to_chip > 5001 / 2;
        }));
    }

    void erase_then_write_several_files() {
        auto chip = started_chip("esp32");
        const QByteArray bootloader = random_bytes(9000, 1);
        const QByteArray application = random_bytes(40000, 2);
        esptool::WriteFlashOptions write;
        // The application is listed before the bootloader. This is what lets the output-order
        // check below show that images are sorted by address.
        write.images = {{0x10000, write_file("app.bin", application)},
                        {0x1000, write_file("boot.bin", bootloader)}};
        Outcome outcome = run([&](esptool::ProgressListener& progress, std::ostream& out) {
            esptool::write_flash(connect_to(*chip), write, progress, out);
        });
        QVERIFY2(outcome.error.empty(), outcome.error.c_str());

        outcome = run([&](esptool::ProgressListener& progress, std::ostream& out) {
            esptool::erase_flash(connect_to(*chip), {}, progress, out);
        });
        QVERIFY2(outcome.error.empty(), outcome.error.c_str());
        QVERIFY2(contains(outcome.output, "Chip erase completed successfully in "),
                 outcome.output.c_str());
        // After a whole-chip erase, every byte of the flash must read 0xFF.
        const std::vector<std::uint8_t> erased = chip->flash_contents();
        QVERIFY(
            std::all_of(erased.begin(), erased.end(), [](std::uint8_t b) { return b == 0xFF; }));

        // The same WriteFlashOptions are reused, so the rewrite goes to the freshly erased flash.
        outcome = run([&](esptool::ProgressListener& progress, std::ostream& out) {
            esptool::write_flash(connect_to(*chip), write, progress, out);
        });
        QVERIFY2(outcome.error.empty(), outcome.error.c_str());
        QCOMPARE(flash_slice(*chip, 0x1000, bootloader.size()), bootloader);
        QCOMPARE(flash_slice(*chip, 0x10000, application.size()), application);
        // Files are written in address order, each verified.
        const std::size_t first = outcome.output.find("at 0x00001000 in");
        const std::size_t second = outcome.output.find("at 0x00010000 in");
        QVERIFY(first != std::string::npos && second != std::string::npos && first < second);
    }

    // erase_flash with --no-stub goes through the ROM loader: data written
    // first near the end of the flash (and in the middle) must be gone as
    // well as the start.
    void erase_flash_through_the_rom_clears_all_of_it_data() {
        // The three sizes show that the ROM erase covers each flash size in full, not just a fixed
        // amount.
        QTest::addColumn<QString>("key");
        QTest::addColumn<int>("flash_size");
        QTest::addColumn<QString>("size_name");
        QTest::newRow("esp32, 4MB") << "esp32" << (4 << 20) << "4MB";
        QTest::newRow("esp32s2, 2MB") << "esp32s2" << (2 << 20) << "2MB";
        QTest::newRow("esp32s3, 16MB") << "esp32s3" << (16 << 20) << "16MB";
    }

    void erase_flash_through_the_rom_clears_all_of_it() {
        QFETCH(QString, key);
        QFETCH(int, flash_size);
        QFETCH(QString, size_name);
        vchip::Options board;
        board.chip = key.toStdString();
        board.flash_size = static_cast<std::size_t>(flash_size);
        auto chip = started_chip(board);
        // Images land at three places. The start one is 0x1000 bytes at 0x1000. The middle one is
        // 0x2000 bytes at size/2 + 0x3000. The end one is 0x3000 bytes at size - 0x3000, ending
        // exactly at the flash's last byte. For 2MB that means 0x103000–0x105000 and
        // 0x1FD000–0x200000.
        const auto size = static_cast<std::uint32_t>(flash_size);
        esptool::WriteFlashOptions write;
        write.images = {{0x1000, write_file("start.bin", random_bytes(0x1000, 21))},
                        {size / 2 + 0x3000, write_file("middle.bin", random_bytes(0x2000, 22))},
                        {size - 0x3000, write_file("end.bin", random_bytes(0x3000, 23))}};
        Outcome outcome = run([&](esptool::ProgressListener& progress, std::ostream& out) {
            esptool::write_flash(connect_to(*chip), write, progress, out);
        });
        QVERIFY2(outcome.error.empty(), (outcome.error + "\n" + outcome.output).c_str());
        // Before erasing, the last sector must hold data. Without this, an erase that skipped the
        // end could still pass the check below.
        QVERIFY(flash_slice(*chip, size - 0x1000, 0x1000) != QByteArray(0x1000, '\xFF'));

        esptool::ConnectOptions rom_only = connect_to(*chip);
        rom_only.no_stub = true;
        outcome = run([&](esptool::ProgressListener& progress, std::ostream& out) {
            esptool::erase_flash(rom_only, {}, progress, out);
        });
        QVERIFY2(outcome.error.empty(), (outcome.error + "\n" + outcome.output).c_str());
        // The ROM path names the flash size in its message, as in "Erasing all 16MB of flash
        // through the ROM loader".
        QVERIFY2(contains(outcome.output, "Erasing all " + size_name.toStdString() +
                                              " of flash through the ROM loader"),
                 outcome.output.c_str());
        QVERIFY2(contains(outcome.output, "Chip erase completed successfully in "),
                 outcome.output.c_str());
        const std::vector<std::uint8_t> flash = chip->flash_contents();
        // The simulated flash must be exactly the board's configured size, so the scan below
        // covers all of it.
        QCOMPARE(flash.size(), std::size_t(size));
        // The first byte that is not 0xFF is reported as a hex offset, to show where the erase
        // stopped.
        const auto kept = std::find_if(flash.begin(), flash.end(),
                                       [](std::uint8_t byte) { return byte != 0xFF; });
        QVERIFY2(kept == flash.end(),
                 qPrintable(QString("not erased at 0x%1").arg(kept - flash.begin(), 0, 16)));
    }

    // Data is first written at 0x200000. A second write of a different file at 0x10000, with
    // erase_all set, must leave 0x200000 blank.
    void erase_all_clears_what_is_not_rewritten() {
        auto chip = started_chip("esp32c3");
        const QByteArray old_data = random_bytes(5000, 8);
        esptool::WriteFlashOptions write;
        write.images = {{0x200000, write_file("old.bin", old_data)}};
        QVERIFY(run([&](esptool::ProgressListener& progress, std::ostream& out) {
                    esptool::write_flash(connect_to(*chip), write, progress, out);
                }).error.empty());

        const QByteArray image = random_bytes(5000, 9);
        write.images = {{0x10000, write_file("new.bin", image)}};
        write.erase_all = true;
        const Outcome outcome = run([&](esptool::ProgressListener& progress, std::ostream& out) {
            esptool::write_flash(connect_to(*chip), write, progress, out);
        });
        QVERIFY2(outcome.error.empty(), outcome.error.c_str());
        QVERIFY(contains(outcome.output, "Chip erase completed successfully in "));
        // A whole-chip erase replaces the per-region erase, so its message must not appear.
        QVERIFY(!contains(outcome.output, "Flash will be erased from"));
        QCOMPARE(flash_slice(*chip, 0x10000, image.size()), image);
        QCOMPARE(flash_slice(*chip, 0x200000, old_data.size()),
                 QByteArray(old_data.size(), '\xFF'));
    }

    void bootloader_header_is_patched_unless_kept() {
        auto chip = started_chip("esp32");
        // A one-segment ESP32 bootloader image with a dio / 4MB / 40m header.
        QByteArray image(24, '\0');
        image[0] = '\xE9';
        image[1] = 1;
        image[2] = 2;
        image[3] = 0x20;
        image.append(QByteArray("\x00\x00\xF8\x3F\x10\x00\x00\x00", 8));
        image.append(QByteArray(16, '\x42'));
        image.append(QByteArray(15, '\0'));
        image.append('\xEF');
        esptool::WriteFlashOptions write;
        write.images = {{0x1000, write_file("bootloader.bin", image)}};
        // Asking for a mode and frequency other than the file's makes the engine rewrite header
        // bytes 2 and 3 as it writes.
        write.flash.mode = esptool::FlashMode::qio;
        write.flash.frequency = "80m";
        Outcome outcome = run([&](esptool::ProgressListener& progress, std::ostream& out) {
            esptool::write_flash(connect_to(*chip), write, progress, out);
        });
        QVERIFY2(outcome.error.empty(), outcome.error.c_str());
        // Printed as bytes 2 and 3 read together: 0x00 then 0x2F.
        QVERIFY2(contains(outcome.output, "Flash params set to 0x002f\n"), outcome.output.c_str());
        // Only header bytes 2 and 3 differ from the file. Every other byte, including the segment
        // data, is written unchanged.
        QByteArray expected = image;
        expected[2] = 0;
        expected[3] = 0x2F;
        QCOMPARE(flash_slice(*chip, 0x1000, image.size()), expected);

        // With mode kept and no frequency, the file goes in untouched. This overwrites the patched
        // copy from the first write.
        write.flash.mode = esptool::FlashMode::keep;
        write.flash.frequency.reset();
        outcome = run([&](esptool::ProgressListener& progress, std::ostream& out) {
            esptool::write_flash(connect_to(*chip), write, progress, out);
        });
        QVERIFY2(outcome.error.empty(), outcome.error.c_str());
        QCOMPARE(flash_slice(*chip, 0x1000, image.size()), image);
    }

    void bad_files_fail_before_connecting_data() {
        QTest::addColumn<QString>("name");
        QTest::addColumn<uint>("address");
        QTest::addColumn<int>("size");
        QTest::addColumn<QString>("message");
        // An empty name stands for a path that is never written. The "beyond the flash" image ends
        // at 0x3FF000 + 4097 = 0x400001, one byte past 4194304.
        QTest::newRow("missing file") << "" << 0x10000u << 0 << "Could not read image file";
        QTest::newRow("one byte beyond the flash")
            << "big.bin" << 0x3FF000u << 4097 << "will not fit in 4194304 bytes of flash";
    }

    void bad_files_fail_before_connecting() {
        QFETCH(QString, name);
        QFETCH(uint, address);
        QFETCH(int, size);
        QFETCH(QString, message);
        auto chip = started_chip("esp32c3");
        esptool::WriteFlashOptions write;
        // absent.bin is only named in the directory, never created.
        const std::string path = name.isEmpty() ? directory_.filePath("absent.bin").toStdString()
                                                : write_file(name, random_bytes(size, 3));
        write.images = {{address, path}};
        const Outcome outcome = run([&](esptool::ProgressListener& progress, std::ostream& out) {
            esptool::write_flash(connect_to(*chip), write, progress, out);
        });
        // The check runs on error text only, with no flash comparison, because nothing may have
        // been written.
        QVERIFY2(contains(outcome.error, message.toStdString()), outcome.error.c_str());
        expect_no_success_line(outcome.output);
        QVERIFY(!contains(outcome.output, "Writing at"));
    }

    // The chip's minimum revision is given as major × 100 + minor, as the expected text shows: 100
    // reads as v1.0. A value of 4 matches this chip's v0.4, so that image is written.
    void image_header_must_suit_the_chip_data() {
        QTest::addColumn<int>("image_chip_id");
        QTest::addColumn<int>("min_revision");
        QTest::addColumn<QString>("refusal");  // empty: written
        QTest::newRow("ESP32 image")
            << 0 << 0 << "/header.bin is not an ESP32-C3 image. Use --force to flash anyway.";
        QTest::newRow("needs a later revision")
            << 5 << 100
            << "/header.bin requires chip revision in range [v1.0 - max rev not set] (this chip "
               "is revision v0.4). Use --force to flash anyway.";
        QTest::newRow("ESP32-C3 image of this revision") << 5 << 4 << "";
    }

    void image_header_must_suit_the_chip() {
        QFETCH(int, image_chip_id);
        QFETCH(int, min_revision);
        QFETCH(QString, refusal);
        auto chip = started_chip("esp32c3");
        const QByteArray image =
            esp32_family_image(static_cast<std::uint16_t>(image_chip_id), false,
                               static_cast<std::uint16_t>(min_revision));
        esptool::WriteFlashOptions write;
        write.images = {{0x10000, write_file("header.bin", image)}};
        // The flash is saved before the run so that a refused write can be shown to change
        // nothing.
        const std::vector<std::uint8_t> before = chip->flash_contents();
        const Outcome outcome = run([&](esptool::ProgressListener& progress, std::ostream& out) {
            esptool::write_flash(connect_to(*chip), write, progress, out);
        });
        if (refusal.isEmpty()) {
            QVERIFY2(outcome.error.empty(), (outcome.error + "\n" + outcome.output).c_str());
            QCOMPARE(flash_slice(*chip, 0x10000, image.size()), image);
            return;
        }
        // Checked with endsWith because the error begins with the temporary directory's path,
        // which comes before "/header.bin".
        QVERIFY2(QString::fromStdString(outcome.error).endsWith(refusal), outcome.error.c_str());
        QVERIFY2(!contains(outcome.output, "Writing at"), outcome.output.c_str());
        expect_no_success_line(outcome.output);
        QVERIFY(chip->flash_contents() == before);
    }

    void faults_end_in_a_fatal_error_data() {
        // Each row pairs a fault with text that the final error must contain.
        QTest::addColumn<vchip::Fault>("fault");
        QTest::addColumn<QString>("message");
        QTest::newRow("silent") << vchip::Fault{vchip::FaultKind::kSilent}
                                << "Failed to connect to Espressif device: No serial "
                                   "data received.";
        // The chip drops after 20 blocks and never comes back, so reconnecting has to give up.
        QTest::newRow("unplugged mid-write, for good")
            << vchip::Fault::drop_after_blocks(20) << "did not come back on ";
        QTest::newRow("bad md5") << vchip::Fault{vchip::FaultKind::kBadMd5}
                                 << "MD5 of file does not match data in flash!";
    }

    void faults_end_in_a_fatal_error() {
        QFETCH(vchip::Fault, fault);
        QFETCH(QString, message);
        // Read before the run because only the bad-MD5 row expects the two MD5 lines below.
        const bool bad_md5 = fault.kind == vchip::FaultKind::kBadMd5;
        vchip::Options board;
        board.chip = "esp32s3";
        board.fault = fault;
        // A link of its own: the pseudo-terminal's number may go to
        // another chip once this one is unplugged.
        board.link = directory_.filePath("ttyFAULT").toStdString();
        auto chip = started_chip(board);
        esptool::ConnectOptions options = connect_to(*chip);
        // A single connect attempt keeps the silent row from retrying before it fails.
        options.connect_attempts = 1;
        // The ROM loader's faults: the bad MD5 comes from a byte the ROM
        // wrote, the drop after 20 of its 1 KiB blocks.
        options.no_stub = true;
        esptool::WriteFlashOptions write;
        write.images = {{0x10000, write_file("fault.bin", random_bytes(60000, 4))}};
        // Timed so the lost-connection row can show that the retry wait is bounded.
        const auto started = std::chrono::steady_clock::now();
        const Outcome outcome = run([&](esptool::ProgressListener& progress, std::ostream& out) {
            esptool::write_flash(options, write, progress, out);
        });
        QVERIFY2(contains(outcome.error, message.toStdString()),
                 (outcome.error + "\n" + outcome.output).c_str());
        // Every fatal error in these rows must carry a hint line after the message.
        QVERIFY2(contains(outcome.error, "\nHint: "), outcome.error.c_str());
        expect_no_success_line(outcome.output);
        if (bad_md5) {
            // On a hash mismatch, both digests are printed so they can be compared.
            QVERIFY(contains(outcome.output, "File  md5: "));
            QVERIFY(contains(outcome.output, "Flash md5: "));
        }
        if (fault.kind == vchip::FaultKind::kDropAfter) {
            // Seven tries a second apart to open the port again, then it ends.
            QVERIFY2(contains(outcome.output,
                              "Lost connection, retrying...\nWaiting for the chip "
                              "to reconnect.......\n"),
                     outcome.output.c_str());
            // Seven one-second reopen tries should finish well within 10 s.
            QVERIFY(std::chrono::steady_clock::now() - started < std::chrono::seconds(10));
        }
    }

    void noisy_and_slow_chips_still_work_data() {
        QTest::addColumn<vchip::Fault>("fault");
        // A noisy or slow chip must still lead to a finished, matching write.
        QTest::newRow("boot-log noise") << vchip::Fault{vchip::FaultKind::kNoise};
        QTest::newRow("slow replies") << vchip::Fault{vchip::FaultKind::kSlow};
    }

    void noisy_and_slow_chips_still_work() {
        QFETCH(vchip::Fault, fault);
        // The fault is passed straight to started_chip, with the default board otherwise.
        auto chip = started_chip("esp32c3", fault);
        // One block: the slow chip takes 2.5 s for each flash command.
        const QByteArray image = random_bytes(1000, 5);
        esptool::WriteFlashOptions write;
        write.images = {{0x10000, write_file("ok.bin", image)}};
        const Outcome outcome = run([&](esptool::ProgressListener& progress, std::ostream& out) {
            esptool::write_flash(connect_to(*chip), write, progress, out);
        });
        QVERIFY2(outcome.error.empty(), (outcome.error + "\n" + outcome.output).c_str());
        // The noise must not break chip detection.
        QVERIFY(contains(outcome.output, "Detecting chip type... ESP32-C3\n"));
        QCOMPARE(flash_slice(*chip, 0x10000, image.size()), image);
    }

    // Boards on the chip's own USB-Serial/JTAG port: the ROM feeds no
    // watchdog, so a whole-chip erase and a long write only finish when the
    // engine turns the watchdogs off after connecting.
    void usb_serial_jtag_boards_finish_long_jobs_data() {
        // The four chips whose boards here use the USB-Serial/JTAG console.
        QTest::addColumn<QString>("key");
        QTest::newRow("esp32s3") << "esp32s3";
        QTest::newRow("esp32c3") << "esp32c3";
        QTest::newRow("esp32c6") << "esp32c6";
        QTest::newRow("esp32h2") << "esp32h2";
    }

    void usb_serial_jtag_boards_finish_long_jobs() {
        QFETCH(QString, key);
        vchip::Options board;
        board.chip = key.toStdString();
        board.console = vchip::Console::kUsbSerialJtag;
        // baud_model is enabled only here, so the chip's transfer time depends on the line rate.
        // That is what makes the timings in the comment below hold.
        board.baud_model = true;
        board.flash_size = 2 << 20;
        // Erasing all 2 MB takes about 5 s and writing 1 MiB about 7 s, so
        // watchdogs that bite 6 s after the reset cut the write short unless
        // the engine turned them off; the 6 s (not the board's 3) leave a
        // busy machine time to connect.
        board.watchdog_timeout = std::chrono::milliseconds(6000);
        auto chip = started_chip(board);
        // 128 KiB of random data followed by 896 KiB of zeros makes exactly 1 MiB. The random part
        // keeps the deflated stream from shrinking to almost nothing.
        const QByteArray image = random_bytes(1 << 17, 11) + QByteArray(7 << 17, '\0');
        // The chip is given in the options, so no detection step runs.
        esptool::ConnectOptions options = connect_to(*chip, key.toStdString());
        options.baud = 921600;
        esptool::WriteFlashOptions write;
        write.erase_all = true;
        write.images = {{0x10000, write_file("long.bin", image)}};
        const Outcome outcome = run([&](esptool::ProgressListener& progress, std::ostream& out) {
            esptool::write_flash(options, write, progress, out);
        });
        QVERIFY2(outcome.error.empty(), (outcome.error + "\n" + outcome.output).c_str());
        QVERIFY2(contains(outcome.output, "USB mode: USB-Serial/JTAG\n"), outcome.output.c_str());
        QVERIFY2(contains(outcome.output, "Chip erase completed successfully in "),
                 outcome.output.c_str());
        QVERIFY2(contains(outcome.output, "Hash of data verified.\n"), outcome.output.c_str());
        // No watchdog reset during the job shows the watchdogs were off. A bite would also have
        // cut short the erase or the write.
        QCOMPARE(chip->watchdog_resets(), 0);
        QCOMPARE(flash_slice(*chip, 0x10000, image.size()), image);
    }

    // S2 and S3 on USB-OTG: RTS means nothing to the ROM's USB stack, so
    // the run ends with the watchdog reset.
    void usb_otg_boards_end_with_the_watchdog_reset_data() {
        QTest::addColumn<QString>("key");
        QTest::newRow("esp32s2") << "esp32s2";
        QTest::newRow("esp32s3") << "esp32s3";
    }

    // USB-OTG boards must end with a watchdog reset instead of RTS.
    void usb_otg_boards_end_with_the_watchdog_reset() {
        QFETCH(QString, key);
        vchip::Options board;
        board.chip = key.toStdString();
        board.console = vchip::Console::kUsbOtg;
        // Each OTG board gets its own link path, so a board that resets does not share a path with
        // another chip.
        board.link = directory_.filePath("ttyOTG").toStdString();
        auto chip = started_chip(board);
        const QByteArray image = random_bytes(20000, 12);
        esptool::WriteFlashOptions write;
        write.images = {{0x10000, write_file("otg.bin", image)}};
        const Outcome outcome = run([&](esptool::ProgressListener& progress, std::ostream& out) {
            esptool::write_flash(connect_to(*chip), write, progress, out);
        });
        QVERIFY2(outcome.error.empty(), (outcome.error + "\n" + outcome.output).c_str());
        QVERIFY2(contains(outcome.output, "USB mode: USB-OTG\n"), outcome.output.c_str());
        QVERIFY2(contains(outcome.output, "\nLeaving...\nHard resetting with a watchdog...\n"),
                 outcome.output.c_str());
        QVERIFY(!contains(outcome.output, "via RTS"));
        // The reset can come after the command has returned, so this polls for up to 5000 ms until
        // one reset is counted.
        QTRY_COMPARE_WITH_TIMEOUT(chip->watchdog_resets(), 1, 5000);
        QCOMPARE(flash_slice(*chip, 0x10000, image.size()), image);
    }

    void after_watchdog_reset_data() {
        QTest::addColumn<QString>("key");
        // Each row gives the exact text the run must end with and the number of watchdog resets it
        // must cause.
        QTest::addColumn<QString>("lines");
        QTest::addColumn<int>("watchdog_resets");
        QTest::newRow("esp32s3") << "esp32s3"
                                 << "Hard resetting with a watchdog...\n"
                                 << 1;
        // The C6 gets a warning and the RTS reset instead, so no watchdog reset is counted.
        QTest::newRow("esp32c6 falls back")
            << "esp32c6"
            << "WARNING: Watchdog hard reset is not supported on ESP32-C6, attempting classic "
               "hard reset instead.\nHard resetting via RTS pin...\n"
            << 0;
    }

    void after_watchdog_reset() {
        QFETCH(QString, key);
        QFETCH(QString, lines);
        QFETCH(int, watchdog_resets);
        auto chip = started_chip(key.toStdString());
        esptool::ConnectOptions options = connect_to(*chip);
        options.after = esptool::AfterReset::watchdog_reset;
        const Outcome outcome = run([&](std::ostream& out) { esptool::chip_id(options, out); });
        QVERIFY2(outcome.error.empty(), (outcome.error + "\n" + outcome.output).c_str());
        // The last lines must match exactly, so nothing may be printed after the reset lines.
        QVERIFY2(outcome.output.ends_with(lines.toStdString()), outcome.output.c_str());
        QTRY_COMPARE_WITH_TIMEOUT(chip->watchdog_resets(), watchdog_resets, 5000);
    }

    // A USB board that drops off mid-write and comes back 2 s later, at its
    // old path or enumerated again under a new one: the file is written
    // again from its start and verified.
    void dropped_link_reconnects_data() {
        QTest::addColumn<QString>("reappear_as");
        QTest::newRow("same path") << "";
        QTest::newRow("new path, same USB device") << "ttyACM1";
    }

    void dropped_link_reconnects() {
        QFETCH(QString, reappear_as);
        // A directory of its own, holding the tty link, the replacement link and a fake sysfs
        // tree. It is removed when the slot returns.
        QTemporaryDir folder;
        vchip::Options board;
        board.chip = "esp32c3";
        board.console = vchip::Console::kUsbSerialJtag;
        board.fault = vchip::Fault::drop_after_blocks(20);
        board.link = folder.filePath("ttyACM0").toStdString();
        // The chip returns 2 s after the drop. It uses reappear_link if that is set; otherwise it
        // comes back at the old link.
        board.reappear_after = std::chrono::milliseconds(2000);
        if (!reappear_as.isEmpty()) {
            board.reappear_link = folder.filePath(reappear_as).toStdString();
        }
        board.usb_sysfs = folder.filePath("sys").toStdString();
        // Another device of the same kind, with another serial number.
        QVERIFY(QDir().mkpath(folder.filePath("sys/class/tty/ttyACM7/device")));
        // This decoy has the same vendor and product but the serial "OTHER". Reconnecting must
        // skip it and find the chip's own device.
        for (const auto& [name, value] :
             {std::pair{"idVendor", "303a"}, {"idProduct", "1001"}, {"serial", "OTHER"}}) {
            QFile file(folder.filePath(QString("sys/class/tty/ttyACM7/") + name));
            QVERIFY(file.open(QIODevice::WriteOnly) && file.write(value) > 0);
        }
        auto chip = started_chip(board);
        const QByteArray image = random_bytes(60000, 13);
        esptool::ConnectOptions options = connect_to(*chip, "esp32c3");
        options.baud = 460800;
        // The ROM loader's 1 KiB blocks: the drop comes well inside the file.
        options.no_stub = true;
        // The USB device list is read from the fake sysfs root, and device paths are looked up in
        // the folder that holds the links.
        options.usb_devices = std::make_shared<esptool::SysfsUsbDevices>(
            folder.filePath("sys").toStdString(), folder.path().toStdString());
        esptool::WriteFlashOptions write;
        write.images = {{0x10000, write_file("dropped.bin", image)}};
        const Outcome outcome = run([&](esptool::ProgressListener& progress, std::ostream& out) {
            esptool::write_flash(options, write, progress, out);
        });
        QVERIFY2(outcome.error.empty(), (outcome.error + "\n" + outcome.output).c_str());
        const std::string& output = outcome.output;
        QVERIFY2(
            contains(output, "Lost connection, retrying...\nWaiting for the chip to reconnect"),
            output.c_str());
        // Connected again: the watchdogs go off again, the rate and the
        // flash are set up again, and the file starts over.
        const std::size_t back = output.find("Waiting for the chip to reconnect");
        // Each search starts where the wait began, so only lines printed after the reconnect
        // count.
        QVERIFY2(output.find("Connecting...", back) != std::string::npos, output.c_str());
        QVERIFY2(output.find("Changing baud rate to 460800", back) != std::string::npos,
                 output.c_str());
        QVERIFY2(output.find("Writing at 0x00010000", back) != std::string::npos, output.c_str());
        QVERIFY2(output.find("Hash of data verified.\n", back) != std::string::npos,
                 output.c_str());
        if (!reappear_as.isEmpty()) {
            // When the chip comes back under a new name, the port that was reopened must be
            // printed.
            QVERIFY2(contains(output, "\nSerial port " + board.reappear_link + "\n"),
                     output.c_str());
        }
        // Reconnecting must not involve a watchdog reset, and the file must still match in full.
        QCOMPARE(chip->watchdog_resets(), 0);
        QCOMPARE(flash_slice(*chip, 0x10000, image.size()), image);
    }

    void boot_log_without_sync_means_wrong_boot_mode() {
        // A chip that booted from flash: it prints its boot log when the
        // host starts talking and never answers a SYNC.
        const int master = ::posix_openpt(O_RDWR | O_NOCTTY);
        QVERIFY(master >= 0 && ::grantpt(master) == 0 && ::unlockpt(master) == 0);
        const std::string device = ::ptsname(master);
        // Answers the first bytes the host sends with the boot log, once only. Everything after
        // that is read and ignored.
        std::thread board([master] {
            // The log's "boot:0x8" is the value the engine must quote in its wrong-boot-mode
            // error.
            const char log[] =
                "ESP-ROM:esp32s3-20210327\r\nrst:0x1 (POWERON),boot:0x8 "
                "(SPI_FAST_FLASH_BOOT)\r\n";
            char sink[4096];
            bool logged = false;
            // Ends when the host closes the port (EIO on the master).
            while (::read(master, sink, sizeof sink) > 0) {
                if (!logged) {
                    // sizeof log - 1 leaves out the string's terminator. logged becomes true only
                    // once a write succeeds.
                    logged = ::write(master, log, sizeof log - 1) > 0;
                }
            }
        });
        esptool::ConnectOptions options;
        options.port = device;
        options.chip = esptool::chip_by_key("esp32s3");
        options.connect_attempts = 1;
        const Outcome outcome = run([&](std::ostream& out) { esptool::chip_id(options, out); });
        // Joined after the run: the thread's read loop ends only once the host has closed the
        // port.
        board.join();
        ::close(master);
        QVERIFY2(contains(outcome.error,
                          "Failed to connect to ESP32-S3: Wrong boot mode detected "
                          "(0x8)! The chip needs to be in download mode."),
                 outcome.error.c_str());
        // At least one connect attempt must have been made before the boot log led to the failure.
        QVERIFY(contains(outcome.output, "Connecting....."));
    }

    // The port path is never created, so opening it fails before any connection attempt.
    void port_that_cannot_be_opened() {
        esptool::ConnectOptions options;
        options.port = directory_.filePath("ttyNOPE").toStdString();
        const Outcome outcome = run([&](std::ostream& out) { esptool::chip_id(options, out); });
        QVERIFY2(contains(outcome.error, "Could not open " + options.port), outcome.error.c_str());
        QVERIFY(!contains(outcome.output, "Connecting"));
    }
};

// Builds a main() that runs this class without a GUI application. The moc include below is needed
// because the Q_OBJECT class is defined in this .cpp file.
QTEST_GUILESS_MAIN(EsptoolAgainstChip)
#include "test_esptool_chip.moc"
