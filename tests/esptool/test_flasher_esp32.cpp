// Our RAM flasher on the ESP32, ESP32-S2 and ESP32-S3, as the real images
// running on the simulated Xtensa cores and driven by the engine: writes
// compared byte for byte with their margins, the ROM's check after the
// flasher, the ways back to the ROM loader, reading, and what stays with
// the ROM loader (USB-OTG, flash the flasher cannot address, --no-stub).

#include <QCryptographicHash>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <sstream>

#include "chip_run.h"
#include "esptool/base/errors.h"
#include "esptool/commands/commands.h"
#include "esptool/loader/session.h"
#include "flasher_run.h"
#include "sim/virtual_chip.h"

Q_DECLARE_METATYPE(vchip::Console)
Q_DECLARE_METATYPE(vchip::Fault)

using namespace flasher_run;

namespace {

const std::string stub_started = "Uploading stub...\nRunning stub...\nStub running...\n";
const std::string rom_check = "Checking the written data through the ROM loader...";
const std::string keeps_rom = "WARNING: Not starting the RAM flasher: ";

QByteArray read_file(const std::string& path) {
    QFile file(QString::fromStdString(path));
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

Outcome write_image(const esptool::ConnectOptions& options, const esptool::WriteFlashOptions& write,
                    Planted planted = {}) {
    return run([&](esptool::ProgressListener& progress,
                   std::ostream& out) { esptool::write_flash(options, write, progress, out); },
               planted);
}

Outcome read_image(const esptool::ConnectOptions& options, const esptool::ReadFlashOptions& read) {
    return run([&](esptool::ProgressListener& progress, std::ostream& out) {
        esptool::read_flash(options, read, progress, out);
    });
}

}  // namespace

class TestFlasherEsp32 : public QObject {
    Q_OBJECT

  private slots:
    // Over a flash that holds other data: the file's sectors hold it, 0xFF
    // around it, every other byte as it was; checked through the ROM after
    // the flasher, unless it is trusted.
    void write_keeps_the_margins_data() {
        QTest::addColumn<QString>("key");
        QTest::addColumn<vchip::Console>("console");
        QTest::addColumn<bool>("compress");
        QTest::addColumn<std::uint32_t>("address");
        QTest::addColumn<bool>("trust");
        QTest::addColumn<int>("flash_mib");
        const auto uart = vchip::Console::kUart;
        QTest::newRow("esp32 deflated, unaligned")
            << "esp32" << uart << true << 0x10100u << false << 2;
        QTest::newRow("esp32s2 plain") << "esp32s2" << uart << false << 0x20000u << false << 2;
        QTest::newRow("esp32s3 deflated") << "esp32s3" << uart << true << 0x8000u << false << 2;
        QTest::newRow("esp32s3 usb-serial-jtag plain, trusted")
            << "esp32s3" << vchip::Console::kUsbSerialJtag << false << 0x10000u << true << 2;
        // esptool's flasher warns of what its 3-byte addresses cannot reach.
        QTest::newRow("esp32 32 MiB flash") << "esp32" << uart << true << 0x1000u << false << 32;
    }

    void write_keeps_the_margins() {
        QFETCH(QString, key);
        QFETCH(vchip::Console, console);
        QFETCH(bool, compress);
        QFETCH(std::uint32_t, address);
        QFETCH(bool, trust);
        QFETCH(int, flash_mib);
        QTemporaryDir dir;
        ChipSetup setup = setup_for(key.toStdString(), console);
        setup.flash_size = std::size_t(flash_mib) << 20;
        const QByteArray before = old_flash(setup, dir, address);
        auto chip = started_chip(setup);
        // Random to its end: zeros would program right over unerased flash.
        const QByteArray image = random_bytes(0xF0123, address);
        esptool::ConnectOptions options = connect_to(*chip, key.toStdString(), 2'000'000);
        options.trust_stub = trust;
        esptool::WriteFlashOptions write;
        write.compress = compress;
        write.images = {{address, write_test_file(dir, "image.bin", image)}};
        const Outcome outcome = write_image(options, write);
        QVERIFY2(outcome.error.empty(), (outcome.error + "\n" + outcome.output).c_str());
        const std::string& output = outcome.output;
        QVERIFY2(contains(output, stub_started), output.c_str());
        // On the flasher, esptool does not ask for a specific --flash_size.
        QVERIFY2(!contains(output, "please set a specific --flash_size"), output.c_str());
        QCOMPARE(contains(output,
                          "WARNING: Flasher stub doesn't fully support flash size larger "
                          "than 16MB, in case of failure use --no-stub.\n"),
                 flash_mib > 16);
        const auto checking = output.find(rom_check);
        QCOMPARE(checking != std::string::npos, !trust);
        QVERIFY2(output.find("Hash of data verified.\n", trust ? 0 : checking) != std::string::npos,
                 output.c_str());
        expect_written_over(*chip, before, address, image);
    }

    // Blocks keep arriving while the flasher erases (line and flash timing
    // modelled): the next block comes in during each erase and the write
    // ends with nothing sent again. The simulated chip keeps bytes that
    // reach a full receive FIFO and only counts them, and does not report
    // that count yet: a flasher that did not drain its FIFO while erasing
    // would still pass here.
    void bursts_while_erasing_data() {
        QTest::addColumn<QString>("key");
        QTest::newRow("esp32") << "esp32";
        QTest::newRow("esp32s2") << "esp32s2";
        QTest::newRow("esp32s3") << "esp32s3";
    }

    void bursts_while_erasing() {
        QFETCH(QString, key);
        QTemporaryDir dir;
        ChipSetup setup = setup_for(key.toStdString());
        setup.flash_size = 1 << 20;
        setup.baud_model = true;
        const QByteArray before = old_flash(setup, dir, 5);
        auto chip = started_chip(setup);
        const QByteArray image = random_bytes(0x32000, 6);
        esptool::WriteFlashOptions write;
        write.compress = false;
        write.images = {{0x10000, write_test_file(dir, "image.bin", image)}};
        const Outcome outcome = write_image(connect_to(*chip, key.toStdString(), 921600), write);
        QVERIFY2(outcome.error.empty(), (outcome.error + "\n" + outcome.output).c_str());
        QVERIFY2(contains(outcome.output, stub_started), outcome.output.c_str());
        expect_written_over(*chip, before, 0x10000, image);
    }

    // The ESP32 flasher scales the divider the ROM's autobaud left, so the
    // crystal need not be known: up to 2000000 and back on both crystals,
    // an MD5 and a read at each rate.
    void esp32_baud_changes_on_either_crystal_data() {
        QTest::addColumn<int>("crystal_mhz");
        QTest::newRow("26 MHz") << 26;
        QTest::newRow("40 MHz") << 40;
    }

    void esp32_baud_changes_on_either_crystal() {
        QFETCH(int, crystal_mhz);
        vchip::Options board;
        board.chip = "esp32";
        board.crystal_mhz = static_cast<std::uint32_t>(crystal_mhz);
        auto chip = started_chip(board);
        QTemporaryDir dir;
        const QByteArray image = test_image(0x20000, 21);
        esptool::WriteFlashOptions write;
        write.images = {{0x10000, write_test_file(dir, "image.bin", image)}};
        const Outcome written = write_image(connect_to(*chip, "esp32", 921600), write);
        QVERIFY2(written.error.empty(), (written.error + "\n" + written.output).c_str());
        QVERIFY2(contains(written.output, "Crystal is " + std::to_string(crystal_mhz) + "MHz\n"),
                 written.output.c_str());
        // The ROM raises the rate first: the stub goes up at 921600, not 115200.
        QVERIFY2(
            contains(written.output, "Changing baud rate to 921600\nChanged.\n" + stub_started),
            written.output.c_str());

        std::ostringstream out;
        esptool::Session session(connect_to(*chip, "esp32", 115200), out);
        session.connect();
        esptool::StubLoader* flasher = session.stub();
        QVERIFY2(flasher != nullptr, out.str().c_str());
        const QByteArray md5 = QCryptographicHash::hash(image, QCryptographicHash::Md5).toHex();
        for (const std::uint32_t rate : {460800u, 921600u, 2'000'000u, 230400u, 115200u}) {
            flasher->change_baud(rate, rate);
            QCOMPARE(flasher->spi_flash_md5(0x10000, 0x20000), md5);
            QCOMPARE(flasher->read_flash(0x14000, 0x4000, nullptr), image.mid(0x4000, 0x4000));
        }
    }

    // Each way back to the ROM loader ends with the image in flash: a
    // flasher that never greets costs one line; flash that decays behind
    // the flasher's back is found by the ROM's MD5 and written again; a
    // board that drops off mid-write and comes back gets the flasher again.
    void rom_loader_takes_over_data() {
        QTest::addColumn<QString>("key");
        QTest::addColumn<vchip::Console>("console");
        QTest::addColumn<vchip::Fault>("fault");
        QTest::addColumn<bool>("refuse_code");
        QTest::addColumn<QString>("line");
        const QString never_greets =
            "WARNING: The RAM flasher did not start (no greeting within "
            "1 s); continuing with the ROM loader.\n";
        const QString repaired =
            "WARNING: The ROM loader reads other data at 0x00010000 than "
            "the RAM flasher wrote; writing it again through the ROM "
            "loader.\n";
        const QString back = "Waiting for the chip to reconnect";
        QTest::newRow("esp32 never greets")
            << "esp32" << vchip::Console::kUart << vchip::Fault{} << true << never_greets;
        QTest::newRow("esp32s3 usb never greets") << "esp32s3" << vchip::Console::kUsbSerialJtag
                                                  << vchip::Fault{} << true << never_greets;
        QTest::newRow("esp32 decayed byte")
            << "esp32" << vchip::Console::kUart << vchip::Fault{vchip::FaultKind::kProgramDecay}
            << false << repaired;
        QTest::newRow("esp32s2 decayed byte")
            << "esp32s2" << vchip::Console::kUart << vchip::Fault{vchip::FaultKind::kProgramDecay}
            << false << repaired;
        QTest::newRow("esp32 dropped and back")
            << "esp32" << vchip::Console::kUart << vchip::Fault::drop_after_blocks(3) << false
            << back;
        QTest::newRow("esp32s3 usb dropped and back")
            << "esp32s3" << vchip::Console::kUsbSerialJtag << vchip::Fault::drop_after_blocks(3)
            << false << back;
    }

    void rom_loader_takes_over() {
        QFETCH(QString, key);
        QFETCH(vchip::Console, console);
        QFETCH(vchip::Fault, fault);
        QFETCH(bool, refuse_code);
        QFETCH(QString, line);
        QTemporaryDir dir;
        ChipSetup setup = setup_for(key.toStdString(), console);
        setup.fault = fault;
        setup.refuse_code = refuse_code;
        const bool drops = fault.kind == vchip::FaultKind::kDropAfter;
        if (drops) {
            setup.link = dir.filePath("ttyUSB0").toStdString();
            setup.reappear_after = std::chrono::milliseconds(1000);
        }
        auto chip = started_chip(setup);
        const QByteArray image = test_image(100'000, 11);
        esptool::WriteFlashOptions write;
        write.compress = !drops;
        write.images = {{0x10000, write_test_file(dir, "image.bin", image)}};
        const Outcome outcome =
            write_image(connect_to(*chip, key.toStdString(), 921600), write,
                        Planted{.flash_damage = fault.kind == vchip::FaultKind::kProgramDecay});
        QVERIFY2(outcome.error.empty(), (outcome.error + "\n" + outcome.output).c_str());
        const QString output = QString::fromStdString(outcome.output);
        QCOMPARE(output.count(line), 1);
        if (drops) {
            const auto after = output.indexOf(line);
            QVERIFY2(output.indexOf("Stub running...", after) > after, outcome.output.c_str());
            QVERIFY2(output.indexOf("Hash of data verified.", after) > after,
                     outcome.output.c_str());
        }
        QCOMPARE(flash_slice(*chip, 0x10000, image.size()), image);
    }

    // A write cut at half, then run again: the sectors already written are
    // compared, not written again.
    void cut_write_resumes_data() {
        QTest::addColumn<QString>("key");
        QTest::newRow("esp32") << "esp32";
        QTest::newRow("esp32s3") << "esp32s3";
    }

    void cut_write_resumes() {
        QFETCH(QString, key);
        QTemporaryDir dir;
        ChipSetup setup = setup_for(key.toStdString());
        setup.flash_size = 1 << 20;
        old_flash(setup, dir, 31);
        const QByteArray image = random_bytes(0x80000, 32);
        esptool::WriteFlashOptions write;
        write.compress = false;
        write.images = {{0x0, write_test_file(dir, "image.bin", image)}};
        {
            // Gone for good after 16 of its 32 blocks, and its link with it:
            // the engine's waiting for it reaches no other chip.
            ChipSetup cut = setup;
            cut.fault = vchip::Fault::drop_after_blocks(16);
            cut.link = dir.filePath("ttyCUT").toStdString();
            auto chip = started_chip(cut);
            const Outcome outcome =
                write_image(connect_to(*chip, key.toStdString(), 921600), write);
            QVERIFY2(!outcome.error.empty(), outcome.output.c_str());
        }
        auto chip = started_chip(setup);
        const Outcome outcome = write_image(connect_to(*chip, key.toStdString(), 921600), write);
        QVERIFY2(outcome.error.empty(), (outcome.error + "\n" + outcome.output).c_str());
        QVERIFY2(contains(outcome.output, "Flash at 0x00000000 already holds "),
                 outcome.output.c_str());
        QVERIFY2(contains(outcome.output, " of its 524288 bytes: writing the other "),
                 outcome.output.c_str());
        QCOMPARE(flash_slice(*chip, 0, image.size()), image);
    }

    // Through the flasher (USB-Serial/JTAG frames of exactly 64 and 128
    // bytes on the wire need an empty packet after them), and through the
    // ESP32 ROM's 64-byte reads with --no-stub.
    void read_flash_returns_the_flash_data() {
        QTest::addColumn<QString>("key");
        QTest::addColumn<vchip::Console>("console");
        QTest::addColumn<std::uint32_t>("size");
        QTest::addColumn<bool>("no_stub");
        QTest::addColumn<bool>("refuse_code");  // the flasher never greets
        const auto uart = vchip::Console::kUart;
        const auto usb = vchip::Console::kUsbSerialJtag;
        QTest::newRow("esp32 1 MiB") << "esp32" << uart << 0x100000u << false << false;
        QTest::newRow("esp32s2 1 MiB") << "esp32s2" << uart << 0x100000u << false << false;
        QTest::newRow("esp32s3 1 MiB over usb") << "esp32s3" << usb << 0x100000u << false << false;
        QTest::newRow("esp32s3 64-byte frame over usb")
            << "esp32s3" << usb << 62u << false << false;
        QTest::newRow("esp32s3 128-byte frame over usb")
            << "esp32s3" << usb << 126u << false << false;
        QTest::newRow("esp32 rom, --no-stub, a short last request")
            << "esp32" << uart << 0xFFF64u << true << false;
        QTest::newRow("esp32 rom after a flasher that never greets")
            << "esp32" << uart << 0x10000u << false << true;
    }

    void read_flash_returns_the_flash() {
        QFETCH(QString, key);
        QFETCH(vchip::Console, console);
        QFETCH(std::uint32_t, size);
        QFETCH(bool, no_stub);
        QFETCH(bool, refuse_code);
        QTemporaryDir dir;
        ChipSetup setup = setup_for(key.toStdString(), console);
        setup.flash_size = 1 << 20;
        setup.refuse_code = refuse_code;
        // Random, so SLIP escapes bytes, but not at the start: a short read
        // is then a frame of exactly size + 2 bytes on the wire.
        QByteArray contents = random_bytes(static_cast<qsizetype>(setup.flash_size), size);
        contents.replace(0, 128, QByteArray(128, 'A'));
        setup.flash_file = write_test_file(dir, "flash.bin", contents);
        auto chip = started_chip(setup);
        esptool::ReadFlashOptions read;
        read.size = size;
        read.path = dir.filePath(QStringLiteral("back.bin")).toStdString();
        esptool::ConnectOptions options = connect_to(*chip, key.toStdString(), 2'000'000);
        options.no_stub = no_stub;
        const Outcome outcome = read_image(options, read);
        QVERIFY2(outcome.error.empty(), (outcome.error + "\n" + outcome.output).c_str());
        QCOMPARE(contains(outcome.output, stub_started), !no_stub && !refuse_code);
        QVERIFY2(contains(outcome.output, "Read " + std::to_string(size) + " bytes at 0x00000000"),
                 outcome.output.c_str());
        // esptool's progress: every 64 KiB and at the end.
        QVERIFY2(contains(outcome.output, size >= 0x10000 ? "\n65536 (" : "(100 %)\n"),
                 outcome.output.c_str());
        QVERIFY(read_file(read.path) == contents.left(size));
    }

    // The ROM loader keeps the work where the flasher would not manage it:
    // one line says why, and the write goes on through the ROM, checked by
    // its MD5; read_flash says the same and reads nothing.
    void rom_keeps_what_the_flasher_cannot_drive_data() {
        QTest::addColumn<QString>("key");
        QTest::addColumn<vchip::Console>("console");
        QTest::addColumn<int>("flash_mib");
        QTest::addColumn<QString>("reason");
        const QString otg = "the console is USB-OTG, which it does not drive";
        QTest::newRow("esp32s2 usb-otg") << "esp32s2" << vchip::Console::kUsbOtg << 4 << otg;
        QTest::newRow("esp32s3 usb-otg") << "esp32s3" << vchip::Console::kUsbOtg << 4 << otg;
        QTest::newRow("esp32s3 32 MiB flash")
            << "esp32s3" << vchip::Console::kUart << 32
            << "the flash is larger than 16 MiB (flash id 0x1940ef), beyond its 3-byte addresses";
    }

    void rom_keeps_what_the_flasher_cannot_drive() {
        QFETCH(QString, key);
        QFETCH(vchip::Console, console);
        QFETCH(int, flash_mib);
        QFETCH(QString, reason);
        QTemporaryDir dir;
        ChipSetup setup = setup_for(key.toStdString(), console);
        setup.flash_size = std::size_t(flash_mib) << 20;
        auto chip = started_chip(setup);
        esptool::ConnectOptions options = connect_to(*chip, key.toStdString(), 460800);
        // A USB-OTG board re-enumerates after its watchdog reset: stay.
        options.after = esptool::AfterReset::no_reset;
        const QByteArray image = test_image(40'000, 8);
        esptool::WriteFlashOptions write;
        write.images = {{0x10000, write_test_file(dir, "image.bin", image)}};
        const Outcome written = write_image(options, write);
        QVERIFY2(written.error.empty(), (written.error + "\n" + written.output).c_str());
        const std::string line =
            keeps_rom + reason.toStdString() + "; continuing with the ROM loader.\n";
        QCOMPARE(QString::fromStdString(written.output).count(QString::fromStdString(line)), 1);
        QVERIFY2(!contains(written.output, "Uploading stub..."), written.output.c_str());
        QVERIFY2(contains(written.output, "please set a specific --flash_size"),
                 written.output.c_str());
        QVERIFY2(contains(written.output, "Hash of data verified.\n"), written.output.c_str());
        QCOMPARE(flash_slice(*chip, 0x10000, image.size()), image);

        esptool::ReadFlashOptions read;
        read.size = 0x1000;
        read.path = dir.filePath(QStringLiteral("back.bin")).toStdString();
        const Outcome outcome = read_image(options, read);
        QVERIFY2(contains(outcome.error, "the RAM flasher was not started: " +
                                             reason.toStdString() + ". Nothing was read."),
                 (outcome.error + "\n" + outcome.output).c_str());
        QVERIFY(!QFile::exists(QString::fromStdString(read.path)));
    }
};

QTEST_GUILESS_MAIN(TestFlasherEsp32)
#include "test_flasher_esp32.moc"
