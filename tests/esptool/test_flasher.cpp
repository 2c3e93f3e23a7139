// Our RAM flasher, as the real image built for each chip, running on the
// simulated chip's processor and driven by the engine: writes byte for byte
// over UART and USB-Serial/JTAG, erase, MD5, read_flash, and the ways back
// to the ROM loader (a flasher that never greets, a flash the ROM's own
// check finds damaged).

#include <QCryptographicHash>
#include <QFile>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QTest>

#include <chrono>
#include <sstream>
#include <thread>

#include "chip_run.h"
#include "esptool/base/errors.h"
#include "esptool/commands/commands.h"
#include "esptool/loader/rom_loader.h"
#include "esptool/loader/session.h"
#include "esptool/transport/serial_port.h"
#include "flasher_run.h"
#include "sim/virtual_chip.h"
#include "stub/stub_image.h"

// These let Console, Fault and the stub image pointer serve as QTest data columns.
Q_DECLARE_METATYPE(vchip::Console)
Q_DECLARE_METATYPE(vchip::Fault)

using namespace flasher_run;

Q_DECLARE_METATYPE(const esptool::StubImage*)

class TestFlasher : public QObject {
    Q_OBJECT

  private slots:
    void writes_match_the_flash_data() {
        QTest::addColumn<QString>("key");
        QTest::addColumn<vchip::Console>("console");
        QTest::addColumn<bool>("compress");
        QTest::addColumn<std::uint32_t>("address");
        // trust accepts the flasher's own hash check and leaves out the ROM loader's check, as the
        // comparison below requires.
        QTest::addColumn<bool>("trust");
        QTest::newRow("esp32c3 uart deflated")
            << "esp32c3" << vchip::Console::kUart << true << 0x10000u << false;
        // 0x10100 is not on a sector boundary.
        QTest::newRow("esp32c3 usb plain unaligned")
            << "esp32c3" << vchip::Console::kUsbSerialJtag << false << 0x10100u << false;
        QTest::newRow("esp32c6 uart plain")
            << "esp32c6" << vchip::Console::kUart << false << 0x0u << false;
        QTest::newRow("esp32c6 usb deflated trusted")
            << "esp32c6" << vchip::Console::kUsbSerialJtag << true << 0x20000u << true;
        QTest::newRow("esp32h2 uart deflated")
            << "esp32h2" << vchip::Console::kUart << true << 0x8000u << false;
        QTest::newRow("esp32h2 usb plain")
            << "esp32h2" << vchip::Console::kUsbSerialJtag << false << 0x10000u << false;
        QTest::newRow("esp32c2 uart deflated")
            << "esp32c2" << vchip::Console::kUart << true << 0x10000u << false;
        QTest::newRow("esp32c2 uart plain")
            << "esp32c2" << vchip::Console::kUart << false << 0x3000u << false;
    }

    void writes_match_the_flash() {
        QFETCH(QString, key);
        QFETCH(vchip::Console, console);
        QFETCH(bool, compress);
        QFETCH(std::uint32_t, address);
        QFETCH(bool, trust);
        auto chip = started_chip(setup_for(key.toStdString(), console));
        QTemporaryDir dir;
        const QByteArray image = test_image(150'000, address);
        esptool::ConnectOptions options = connect_to(*chip, key.toStdString(), 2'000'000);
        options.trust_stub = trust;
        esptool::WriteFlashOptions write;
        write.compress = compress;
        write.images = {{address, write_test_file(dir, "image.bin", image)}};
        const Outcome outcome = run([&](esptool::ProgressListener& progress, std::ostream& out) {
            esptool::write_flash(options, write, progress, out);
        });
        QVERIFY2(outcome.error.empty(), (outcome.error + "\n" + outcome.output).c_str());
        QCOMPARE(flash_slice(*chip, address, image.size()), image);
        const std::string& output = outcome.output;
        QVERIFY2(contains(output, "Uploading stub...\nRunning stub...\nStub running...\n"),
                 output.c_str());
        // The flasher erases as the data arrives, so no separate erase step may be printed first.
        QVERIFY2(!contains(output, "Erasing flash...\n"), output.c_str());
        // Verified by the ROM loader after the flasher, or by the flasher
        // itself when trusted.
        const auto checking = output.find("Checking the written data through the ROM loader...");
        // The ROM loader's check appears exactly when the flasher is not trusted.
        QCOMPARE(checking != std::string::npos, !trust);
        // Searching from the ROM check's line requires the hash line to come after it, so the hash
        // verified is the ROM loader's. When trusted, the search starts at 0.
        QVERIFY2(output.find("Hash of data verified.\n", trust ? 0 : checking) != std::string::npos,
                 output.c_str());
    }

    // Over a flash that holds other data: the flasher erases just ahead of
    // the data, sectors up to a 64 KiB boundary, then whole blocks where the
    // write covers one, then sectors again. Every image ends a few sectors
    // past a boundary; nothing outside its sectors may be erased, and the
    // ROM check after it must find nothing to write again.
    void erase_ahead_over_a_used_flash_data() {
        QTest::addColumn<QString>("key");
        QTest::addColumn<vchip::Console>("console");
        QTest::addColumn<bool>("compress");
        QTest::addColumn<std::uint32_t>("address");
        QTest::addColumn<std::uint32_t>("end");
        // 0x21000 - 0x10000 = 0x11000, one 64 KiB block and one sector.
        QTest::newRow("esp32c3 plain, a block and 1 sector")
            << "esp32c3" << vchip::Console::kUart << false << 0x10000u << 0x21000u;
        // 0x32000 - 0x10000 = 0x22000, two blocks and two sectors.
        QTest::newRow("esp32c6 deflated, two blocks and 2 sectors")
            << "esp32c6" << vchip::Console::kUart << true << 0x10000u << 0x32000u;
        // Sectors 0x1e000 and 0x1f000 up to the boundary, then the block at 0x20000, then 15
        // sectors from 0x30000 to 0x3efff.
        QTest::newRow("esp32h2 usb plain, from 2 sectors before to 15 past")
            << "esp32h2" << vchip::Console::kUsbSerialJtag << false << 0x1E000u << 0x3F000u;
        // 0x2f100 starts mid-sector, so sector 0x2f000 is erased, then the block at 0x30000, then
        // sector 0x40000.
        QTest::newRow("esp32c2 deflated, unaligned, to 1 sector past")
            << "esp32c2" << vchip::Console::kUart << true << 0x2F100u << 0x41000u;
        // 0x2f000 - 0x20000 is 15 sectors, short of a block, so no block erase fits.
        QTest::newRow("esp32c3 deflated, less than a block from a boundary")
            << "esp32c3" << vchip::Console::kUart << true << 0x20000u << 0x2F000u;
        // 0x32000 - 0x30000 is two sectors.
        QTest::newRow("esp32c6 usb plain, less than a block, 2 sectors")
            << "esp32c6" << vchip::Console::kUsbSerialJtag << false << 0x30000u << 0x32000u;
    }

    void erase_ahead_over_a_used_flash() {
        QFETCH(QString, key);
        QFETCH(vchip::Console, console);
        QFETCH(bool, compress);
        QFETCH(std::uint32_t, address);
        QFETCH(std::uint32_t, end);
        QTemporaryDir dir;
        ChipSetup setup = setup_for(key.toStdString(), console);
        // A 1 MiB flash holds every row's range and keeps the old contents small.
        setup.flash_size = 1 << 20;
        // Taken before the chip starts, so it holds the flash as it was before this write.
        const QByteArray before = old_flash(setup, dir, address);
        auto chip = started_chip(setup);
        // Random to its end: zeros would program right over unerased flash.
        const QByteArray image = random_bytes(end - address, end);
        esptool::WriteFlashOptions write;
        write.compress = compress;
        write.images = {{address, write_test_file(dir, "image.bin", image)}};
        const Outcome outcome = run([&](esptool::ProgressListener& progress, std::ostream& out) {
            esptool::write_flash(connect_to(*chip, key.toStdString(), 2'000'000), write, progress,
                                 out);
        });
        QVERIFY2(outcome.error.empty(), (outcome.error + "\n" + outcome.output).c_str());
        QVERIFY2(contains(outcome.output, "Stub running...\n"), outcome.output.c_str());
        // The ROM loader's check must have run after the flasher.
        QVERIFY2(contains(outcome.output, "Checking the written data through the ROM loader..."),
                 outcome.output.c_str());
        expect_written_over(*chip, before, address, image);
    }

    // A data block changed on its way to the flasher: the flasher refuses
    // it with its checksum error, the engine sends it again, and the write
    // ends with nothing for the ROM check to write again.
    void block_damaged_on_the_way_is_sent_again_data() {
        QTest::addColumn<QString>("key");
        QTest::addColumn<vchip::Console>("console");
        QTest::addColumn<bool>("compress");
        QTest::addColumn<int>("block");
        QTest::addColumn<QString>("operation");
        // The planned write sends 16 KiB runs, each numbering its blocks
        // from 0: the third block is the third run's first.
        QTest::newRow("esp32c3 uart plain, third block")
            << "esp32c3" << vchip::Console::kUart << false << 2
            << "write to target Flash after seq 0";
        QTest::newRow("esp32c6 usb deflated, first block")
            << "esp32c6" << vchip::Console::kUsbSerialJtag << true << 0
            << "write compressed data to flash after seq 0";
        QTest::newRow("esp32h2 uart deflated, second block")
            << "esp32h2" << vchip::Console::kUart << true << 1
            << "write compressed data to flash after seq 1";
    }

    void block_damaged_on_the_way_is_sent_again() {
        QFETCH(QString, key);
        QFETCH(vchip::Console, console);
        QFETCH(bool, compress);
        QFETCH(int, block);
        QFETCH(QString, operation);
        QTemporaryDir dir;
        ChipSetup setup = setup_for(key.toStdString(), console);
        setup.flash_size = 1 << 20;
        // The fault damages the one block whose index the row gives.
        setup.fault = vchip::Fault::corrupt_block(block);
        const QByteArray before = old_flash(setup, dir, 17);
        auto chip = started_chip(setup);
        // Random throughout: it deflates to several blocks too.
        const QByteArray image = random_bytes(0x12000, 18);
        esptool::WriteFlashOptions write;
        write.compress = compress;
        write.images = {{0x10000, write_test_file(dir, "image.bin", image)}};
        const Outcome outcome = run(
            [&](esptool::ProgressListener& progress, std::ostream& out) {
                esptool::write_flash(connect_to(*chip, key.toStdString(), 2'000'000), write,
                                     progress, out);
            },
            Planted{.link_damage = true});
        QVERIFY2(outcome.error.empty(), (outcome.error + "\n" + outcome.output).c_str());
        // The flasher's refusal comes back as a warning naming the operation and the sequence
        // number, followed by the engine's resend note.
        const std::string refused = "WARNING: Failed to " + operation.toStdString() +
                                    " (result was C100: Bad data checksum)" + block_sent_again;
        QVERIFY2(contains(outcome.output, refused), outcome.output.c_str());
        // Only one block is damaged, so there is exactly one resend.
        QCOMPARE(QString::fromStdString(outcome.output).count("sending the block again"), 1);
        expect_written_over(*chip, before, 0x10000, image);
    }

    void erase_region_chip_and_md5() {
        auto chip = started_chip(setup_for("esp32c6"));
        QTemporaryDir dir;
        const QByteArray image = test_image(0x30000, 7);
        esptool::WriteFlashOptions write;
        write.images = {{0x10000, write_test_file(dir, "image.bin", image)}};
        // These options, at 921600 baud, serve both the write and the chip erase below.
        const auto options = connect_to(*chip, "esp32c6", 921600);
        QVERIFY(run([&](esptool::ProgressListener& progress, std::ostream& out) {
                    esptool::write_flash(options, write, progress, out);
                }).error.empty());

        {
            // Up to 2000000 baud and back down: the flasher scales its divider
            // from the rate it runs at each time.
            std::ostringstream out;
            // The session must connect and attach the flash before stub() gives the flasher.
            esptool::Session session(connect_to(*chip, "esp32c6", 2'000'000), out);
            session.connect();
            session.attach_flash();
            esptool::StubLoader* flasher = session.stub();
            QVERIFY(flasher != nullptr);
            flasher->change_baud(115200, 115200);
            // 0x30000 bytes from 0x10000 cover exactly the image. toHex gives lowercase hex, the
            // form the flasher's result is compared in.
            QCOMPARE(flasher->spi_flash_md5(0x10000, 0x30000),
                     QCryptographicHash::hash(image, QCryptographicHash::Md5).toHex());
            // 0x14000 + 0x11000 = 0x25000, so the erase covers image offsets 0x4000 to 0x14fff,
            // with both ends on sector boundaries.
            flasher->erase_region(0x14000, 0x11000);
            QCOMPARE(flash_slice(*chip, 0x14000, 0x11000), QByteArray(0x11000, '\xFF'));
            // The 0x4000 bytes ahead of the erase keep the image.
            QCOMPARE(flash_slice(*chip, 0x10000, 0x4000), image.left(0x4000));
            // From 0x25000 (image offset 0x15000) to the image's end at 0x40000, the 0x1b000 bytes
            // keep the image too.
            QCOMPARE(flash_slice(*chip, 0x25000, 0x1B000), image.mid(0x15000));
            // An address off a 4096-byte boundary makes the flasher's erase throw.
            QVERIFY_THROWS_EXCEPTION(esptool::FatalError, flasher->erase_region(0x1001, 0x1000));
        }

        const Outcome erased = run([&](esptool::ProgressListener& progress, std::ostream& out) {
            // Default erase options. The whole chip must end blank.
            esptool::erase_flash(options, {}, progress, out);
        });
        QVERIFY2(erased.error.empty(), erased.error.c_str());
        QVERIFY2(contains(erased.output, "Stub running...\n") &&
                     contains(erased.output, "Chip erase completed successfully in "),
                 erased.output.c_str());
        const std::vector<std::uint8_t> flash = chip->flash_contents();
        QVERIFY(std::all_of(flash.begin(), flash.end(), [](std::uint8_t b) { return b == 0xFF; }));
    }

    void read_flash_returns_the_flash_data() {
        QTest::addColumn<QString>("key");
        QTest::addColumn<vchip::Console>("console");
        QTest::addColumn<std::uint32_t>("size");
        // The 1 MiB rows read far past the 0x20000-byte image written below.
        QTest::newRow("esp32c3 1 MiB") << "esp32c3" << vchip::Console::kUart << 0x100000u;
        QTest::newRow("esp32c6 1 MiB over usb")
            << "esp32c6" << vchip::Console::kUsbSerialJtag << 0x100000u;
        QTest::newRow("esp32h2 1 MiB") << "esp32h2" << vchip::Console::kUart << 0x100000u;
        QTest::newRow("esp32c2 1 MiB") << "esp32c2" << vchip::Console::kUart << 0x100000u;
        // A frame of exactly 64 bytes on the wire needs an empty packet after it.
        QTest::newRow("esp32h2 64-byte frame over usb")
            << "esp32h2" << vchip::Console::kUsbSerialJtag << 62u;
        // Likewise 126 bytes for a frame of 128.
        QTest::newRow("esp32c3 128-byte frame over usb")
            << "esp32c3" << vchip::Console::kUsbSerialJtag << 126u;
    }

    void read_flash_returns_the_flash() {
        QFETCH(QString, key);
        QFETCH(vchip::Console, console);
        QFETCH(std::uint32_t, size);
        auto chip = started_chip(setup_for(key.toStdString(), console));
        QTemporaryDir dir;
        // Bytes SLIP must escape too.
        QByteArray image = test_image(0x20000, 3);
        image.replace(0, 16, QByteArray(16, '\x41'));
        // Bytes 100..163 alternate 0xDB and 0xC0, SLIP's escape and end bytes, and SLIP must send
        // each of them as two bytes.
        for (int i = 0; i < 64; ++i)
            image[100 + i] = i % 2 ? '\xC0' : '\xDB';
        esptool::WriteFlashOptions write;
        write.images = {{0x0, write_test_file(dir, "image.bin", image)}};
        const auto options = connect_to(*chip, key.toStdString(), 2'000'000);
        QVERIFY(run([&](esptool::ProgressListener& progress, std::ostream& out) {
                    esptool::write_flash(options, write, progress, out);
                }).error.empty());

        esptool::ReadFlashOptions read;
        read.address = 0;
        // Every row reads from address 0, from 62 bytes up to 1 MiB.
        read.size = size;
        read.path = dir.filePath(QStringLiteral("back.bin")).toStdString();
        const Outcome outcome = run([&](esptool::ProgressListener& progress, std::ostream& out) {
            esptool::read_flash(options, read, progress, out);
        });
        QVERIFY2(outcome.error.empty(), (outcome.error + "\n" + outcome.output).c_str());
        QFile back(QString::fromStdString(read.path));
        QVERIFY(back.open(QIODevice::ReadOnly));
        // Compared with the chip's flash rather than the image, since most rows read beyond the
        // image.
        QCOMPARE(back.readAll(), flash_slice(*chip, 0, size));
        QVERIFY2(contains(outcome.output, "Read " + std::to_string(size) + " bytes at 0x00000000"),
                 outcome.output.c_str());
    }

    // Each section read back through the ROM before it runs: the right
    // address and bus view. (That it leaves the RAM the ROM keeps for itself
    // alone is the linker script's own check.)
    void upload_lands_where_linked_data() {
        QTest::addColumn<QString>("key");
        QTest::addColumn<const esptool::StubImage*>("image");
        QTest::newRow("esp32c3") << "esp32c3" << &esptool::stub_esp32c3;
        QTest::newRow("esp32c6") << "esp32c6" << &esptool::stub_esp32c6;
        QTest::newRow("esp32h2") << "esp32h2" << &esptool::stub_esp32h2;
        QTest::newRow("esp32c2") << "esp32c2" << &esptool::stub_esp32c2;
        QTest::newRow("esp8266") << "esp8266" << &esptool::stub_esp8266;
    }

    void upload_lands_where_linked() {
        QFETCH(QString, key);
        QFETCH(const esptool::StubImage*, image);
        auto chip = started_chip(setup_for(key.toStdString()));
        // The ROM loader is driven directly at 115200, with no session and no flasher.
        auto port = esptool::open_serial_port(chip->device_path(), 115200);
        esptool::RomLoader rom(*port);
        QVERIFY(rom.sync_once());
        const std::pair<std::uint32_t, QByteArray> sections[] = {
            {image->text_address,
             QByteArray(reinterpret_cast<const char*>(image->text), image->text_size)},
            {image->data_address,
             QByteArray(reinterpret_cast<const char*>(image->data), image->data_size)}};
        for (const auto& [address, bytes] : sections) {
            const auto size = static_cast<std::uint32_t>(bytes.size());
            // The whole section goes as one block, sequence 0, at its linked address. No mem_end
            // follows, so the sections are only placed and read back.
            rom.mem_begin(size, 1, size, address);
            rom.mem_data(bytes, 0);
            // Every whole 32-bit word is read back through the ROM, and a trailing partial word is
            // skipped. A 10-byte section, for example, is checked at offsets 0 and 4 only.
            for (std::uint32_t at = 0; at + 4 <= size; at += 4) {
                QCOMPARE(rom.read_reg(address + at),
                         static_cast<std::uint32_t>(esptool::word_at(bytes, at)));
            }
        }
    }

    // "Back up flash" reads it all: the size comes from the flash id.
    void read_flash_to_the_end_data() {
        QTest::addColumn<QString>("key");
        QTest::addColumn<vchip::Console>("console");
        QTest::newRow("esp32c3 uart") << "esp32c3" << vchip::Console::kUart;
        QTest::newRow("esp32c6 usb") << "esp32c6" << vchip::Console::kUsbSerialJtag;
        QTest::newRow("esp8266") << "esp8266" << vchip::Console::kUart;
    }
    void read_flash_to_the_end() {
        QFETCH(QString, key);
        QFETCH(vchip::Console, console);
        QTemporaryDir dir;
        ChipSetup setup = setup_for(key.toStdString(), console);
        // 1 << 20 = 1048576 bytes, the "1MB" detected and the byte count read below.
        setup.flash_size = 1 << 20;
        const QByteArray contents = old_flash(setup, dir, 77);
        auto chip = started_chip(setup);
        // No size is set, so the read runs to the end of the detected flash.
        esptool::ReadFlashOptions read;
        read.path = dir.filePath(QStringLiteral("backup.bin")).toStdString();
        const Outcome outcome = run([&](esptool::ProgressListener& progress, std::ostream& out) {
            esptool::read_flash(connect_to(*chip, key.toStdString(), 2'000'000), read, progress,
                                out);
        });
        QVERIFY2(outcome.error.empty(), (outcome.error + "\n" + outcome.output).c_str());
        QVERIFY2(contains(outcome.output, "Detected flash size: 1MB\n"), outcome.output.c_str());
        QVERIFY2(contains(outcome.output, "Read 1048576 bytes at 0x00000000"),
                 outcome.output.c_str());
        QFile back(QString::fromStdString(read.path));
        QVERIFY(back.open(QIODevice::ReadOnly));
        // The backup must equal the whole flash as set up.
        QVERIFY(back.readAll() == contents);
    }

    // Where the ROM loader alone runs, reading fails on one line that says
    // why, and leaves no file.
    void read_flash_needs_the_flasher_data() {
        QTest::addColumn<QString>("key");
        QTest::addColumn<bool>("no_stub");
        QTest::addColumn<QString>("error");
        const QString rom =
            " ROM does not support function read_flash. Its ROM loader cannot read "
            "flash back, and ";
        // The ESP32's ROM reads 64 bytes a request instead (test_flasher_esp32).
        for (const char* name : {"ESP32-S2", "ESP32-S3"}) {
            // "ESP32-S2" becomes "esp32s2", the chip key.
            const QString key = QString(name).toLower().remove('-');
            // no_stub is true on every row. Each message names the chip, then gives the shared
            // sentence, then says why the flasher cannot run.
            QTest::newRow(name) << key << true
                                << name + rom +
                                       "--no-stub keeps the RAM flasher that reads it from "
                                       "starting. Nothing was read.";
        }
        QTest::newRow("ESP8266 with --no-stub")
            << "esp8266" << true
            << "ESP8266" + rom +
                   "--no-stub keeps the RAM flasher that reads it from starting. Nothing was "
                   "read.";
        QTest::newRow("ESP32-C3 with --no-stub")
            << "esp32c3" << true
            << "ESP32-C3" + rom +
                   "--no-stub keeps the RAM flasher that reads it from starting. Nothing was "
                   "read.";
    }
    void read_flash_needs_the_flasher() {
        QFETCH(QString, key);
        QFETCH(bool, no_stub);
        QFETCH(QString, error);
        auto chip = started_chip(setup_for(key.toStdString()));
        QTemporaryDir dir;
        esptool::ReadFlashOptions read;
        read.path = dir.filePath(QStringLiteral("back.bin")).toStdString();
        esptool::ConnectOptions options = connect_to(*chip, key.toStdString(), 115200);
        options.no_stub = no_stub;
        const Outcome outcome = run([&](esptool::ProgressListener& progress, std::ostream& out) {
            esptool::read_flash(options, read, progress, out);
        });
        // The error must be exactly this one line, not merely start with it.
        QCOMPARE(QString::fromStdString(outcome.error), error);
        // Not even a partial output file may exist.
        QVERIFY(!QFile::exists(QString::fromStdString(read.path)));
    }

    // Fallbacks and the independent check: each ends with the image in
    // flash, written or repaired through the ROM loader.
    void rom_loader_takes_over_data() {
        QTest::addColumn<vchip::Fault>("fault");
        QTest::addColumn<bool>("refuse_code");
        QTest::addColumn<QString>("expected_line");
        // With the flasher's code refused, no greeting arrives, and the ROM loader writes the
        // image itself.
        QTest::newRow("flasher never greets")
            << vchip::Fault{} << true
            << "WARNING: The RAM flasher did not start (no greeting within 1 s); continuing with "
               "the ROM loader.\n";
        // Under kProgramDecay, the ROM loader reads back other data than the flasher wrote, and
        // then writes it again.
        QTest::newRow("flash damaged behind the flasher's back")
            << vchip::Fault{vchip::FaultKind::kProgramDecay} << false
            << "WARNING: The ROM loader reads other data at 0x00010000 than the RAM flasher "
               "wrote; writing it again through the ROM loader.\n";
    }

    void rom_loader_takes_over() {
        QFETCH(vchip::Fault, fault);
        QFETCH(bool, refuse_code);
        QFETCH(QString, expected_line);
        ChipSetup setup = setup_for("esp32c3");
        setup.fault = fault;
        setup.refuse_code = refuse_code;
        auto chip = started_chip(setup);
        QTemporaryDir dir;
        const QByteArray image = test_image(40'000, 11);
        esptool::WriteFlashOptions write;
        write.images = {{0x10000, write_test_file(dir, "image.bin", image)}};
        const Outcome outcome = run(
            [&](esptool::ProgressListener& progress, std::ostream& out) {
                esptool::write_flash(connect_to(*chip, "esp32c3", 921600), write, progress, out);
            },
            Planted{.flash_damage = fault.kind == vchip::FaultKind::kProgramDecay});
        QVERIFY2(outcome.error.empty(), (outcome.error + "\n" + outcome.output).c_str());
        QVERIFY2(contains(outcome.output, expected_line.toStdString()), outcome.output.c_str());
        // Either way, the image is in flash at the end.
        QCOMPARE(flash_slice(*chip, 0x10000, image.size()), image);
    }

    // A board unplugged for good mid-write is waited for in vain; a board
    // plugged in meanwhile is left alone, though its pseudo-terminal gets
    // the number the lost one had (the kernel hands out the lowest free).
    void unplugged_mid_write_fails() {
        QTemporaryDir dir;
        ChipSetup setup = setup_for("esp32h2");
        // The board drops after three blocks.
        setup.fault = vchip::Fault::drop_after_blocks(3);
        // Its link goes with it: the engine then cannot find another chip
        // under the old name (whole runs through ser2net beside this test
        // once received this engine's requests).
        setup.link = dir.filePath("ttyUSB0").toStdString();
        auto chip = started_chip(setup);
        esptool::WriteFlashOptions write;
        write.compress = false;
        write.images = {{0x10000, write_test_file(dir, "image.bin", test_image(200'000, 5))}};
        Outcome outcome;
        // The write runs on its own thread so this one can watch for the drop and plug in another
        // board while the engine waits.
        std::thread writer([&] {
            outcome = run([&](esptool::ProgressListener& progress, std::ostream& out) {
                esptool::write_flash(connect_to(*chip, "esp32h2", 921600), write, progress, out);
            });
        });
        // A 60 s cap keeps the loop from spinning forever if the drop never happens.
        const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (!chip->unplugged() && std::chrono::steady_clock::now() < give_up) {
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        // Started after the drop, while the engine is still waiting, so it can take the
        // pseudo-terminal number the lost board had.
        auto bystander = started_chip(setup_for("esp32"));
        // Joined before outcome is read, because the writer thread fills it.
        writer.join();
        QVERIFY(chip->unplugged());
        QVERIFY2(contains(outcome.error, "did not come back"),
                 (outcome.error + "\n" + outcome.output).c_str());
        QVERIFY2(!contains(outcome.output, "Hash of data verified."), outcome.output.c_str());
        // No rates recorded on the bystander's link means the engine sent it nothing.
        QVERIFY2(bystander->link_stats().rates.empty(), "the engine talked to another chip");
    }

    // A USB board back on its port after dropping off mid-write gets the
    // flasher again, and the file written through it from the start.
    void dropped_board_gets_the_flasher_again() {
        QTemporaryDir dir;
        ChipSetup setup = setup_for("esp32c6", vchip::Console::kUsbSerialJtag);
        setup.fault = vchip::Fault::drop_after_blocks(3);
        setup.link = dir.filePath("ttyACM0").toStdString();
        // The board comes back 1 s after dropping.
        setup.reappear_after = std::chrono::milliseconds(1000);
        auto chip = started_chip(setup);
        esptool::WriteFlashOptions write;
        write.compress = false;
        const QByteArray image = test_image(200'000, 6);
        write.images = {{0x10000, write_test_file(dir, "image.bin", image)}};
        const Outcome outcome = run([&](esptool::ProgressListener& progress, std::ostream& out) {
            esptool::write_flash(connect_to(*chip, "esp32c6", 921600), write, progress, out);
        });
        QVERIFY2(outcome.error.empty(), (outcome.error + "\n" + outcome.output).c_str());
        const std::size_t back = outcome.output.find("Waiting for the chip to reconnect");
        QVERIFY2(back != std::string::npos, outcome.output.c_str());
        // The flasher must start again after the reconnect line, not only before it.
        QVERIFY2(outcome.output.find("Stub running...", back) != std::string::npos,
                 outcome.output.c_str());
        QVERIFY2(contains(outcome.output, "Hash of data verified."), outcome.output.c_str());
        // The whole image must end in flash despite the drop.
        QCOMPARE(flash_slice(*chip, 0x10000, image.size()), image);
    }

    // Nobody keeps the chip alive over USB during a long erase: the
    // flasher must have quietened the watchdogs the ROM left running.
    void long_erase_over_usb_survives_the_watchdogs() {
        ChipSetup setup = setup_for("esp32c6", vchip::Console::kUsbSerialJtag);
        setup.baud_model = true;
        // With 1 MiB, the chip erase has the whole of it to clear.
        setup.flash_size = 1 << 20;
        auto chip = started_chip(setup);
        const Outcome outcome = run([&](esptool::ProgressListener& progress, std::ostream& out) {
            // Over USB at 115200. Success means the chip lived through the whole erase.
            esptool::erase_flash(connect_to(*chip, "esp32c6", 115200), {}, progress, out);
        });
        QVERIFY2(outcome.error.empty(), (outcome.error + "\n" + outcome.output).c_str());
        QVERIFY2(contains(outcome.output, "Chip erase completed successfully"),
                 outcome.output.c_str());
    }
};

QTEST_GUILESS_MAIN(TestFlasher)
#include "test_flasher.moc"
