// Our RAM flasher on the ESP8266, as the real image, running on the
// simulated lx106 core and driven by the engine: what the ROM loader cannot
// do (deflated writes, the baud change, MD5 after every write, exact region
// erase, reading back), the neighbours of every write and erase left alone,
// damaged data caught, and the ways back to the ROM loader.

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

using namespace flasher_run;

namespace {

const std::string key = "esp8266";
constexpr std::uint32_t sector = 0x1000;
const std::string stub_started = "Uploading stub...\nRunning stub...\nStub running...\n";

QByteArray whole_flash(const vchip::VirtualChip& chip) {
    return flash_slice(chip, 0, chip.flash_contents().size());
}

// The first offset where two flash images differ, for a failure message.
QString first_difference(const QByteArray& actual, const QByteArray& expected) {
    qsizetype at = 0;
    while (at < actual.size() && at < expected.size() && actual.at(at) == expected.at(at))
        ++at;
    return QString("the flash differs first at 0x%1").arg(at, 0, 16);
}

}  // namespace

class TestFlasherEsp8266 : public QObject {
    Q_OBJECT

  private slots:
    // Over a flash that holds data everywhere: the file's last sector is
    // partly used, and the sectors before and after must keep their data.
    void write_keeps_the_neighbours_data() {
        QTest::addColumn<bool>("compress");
        QTest::addColumn<std::uint32_t>("address");
        QTest::addColumn<int>("size");
        QTest::addColumn<bool>("verify");
        QTest::newRow("deflated, across a 64 KiB boundary") << true << 0xE000u << 0x23456 << false;
        QTest::newRow("plain, unaligned start") << false << 0x20100u << 0x5555 << false;
        QTest::newRow("deflated, read back with --verify") << true << 0x3000u << 0x9876 << true;
    }

    void write_keeps_the_neighbours() {
        QFETCH(bool, compress);
        QFETCH(std::uint32_t, address);
        QFETCH(int, size);
        QFETCH(bool, verify);
        QTemporaryDir dir;
        ChipSetup setup = setup_for(key);
        setup.flash_size = 1 << 20;
        const QByteArray before = old_flash(setup, dir, address);
        auto chip = started_chip(setup);
        // Random, then zeros: a deflated stream with both kinds of block.
        const QByteArray image = random_bytes(size / 2, size) + QByteArray(size - size / 2, '\0');
        esptool::WriteFlashOptions write;
        write.compress = compress;
        write.verify = verify;
        write.images = {{address, write_test_file(dir, "image.bin", image)}};
        const Outcome outcome = run([&](esptool::ProgressListener& progress, std::ostream& out) {
            esptool::write_flash(connect_to(*chip, key, 460800), write, progress, out);
        });
        QVERIFY2(outcome.error.empty(), (outcome.error + "\n" + outcome.output).c_str());
        const std::string& output = outcome.output;
        QVERIFY2(contains(output, stub_started), output.c_str());
        QVERIFY2(contains(output, "Changing baud rate to 460800\nChanged.\n"), output.c_str());
        QVERIFY2(contains(output, compress ? "compressed) at 0x" : "Wrote "), output.c_str());
        QVERIFY2(contains(output, "Hash of data verified.\n"), output.c_str());
        QVERIFY2(!contains(output, "not verified"), output.c_str());
        QCOMPARE(contains(output, "-- verify OK (read back, byte for byte)\n"), verify);
        expect_written_over(*chip, before, address, image);
    }

    // The stub's MD5 lets the second write of an image compare it with the
    // flash first, as on the other chips: only the sector that differs is
    // erased and written again, or nothing.
    void second_write_touches_only_what_differs_data() {
        QTest::addColumn<int>("changed_sector");  // -1: the same image again
        QTest::addColumn<QString>("line");
        QTest::newRow("the same image") << -1 << "already holds all 262144 bytes";
        QTest::newRow("one sector differs")
            << 5 << "Flash will be erased from 0x00015000 to 0x00015fff (1 sector)...\n";
    }

    void second_write_touches_only_what_differs() {
        QFETCH(int, changed_sector);
        QFETCH(QString, line);
        auto chip = started_chip(setup_for(key));
        QTemporaryDir dir;
        const QByteArray first = test_image(0x40000, 41);
        esptool::WriteFlashOptions write;
        write.images = {{0x10000, write_test_file(dir, "first.bin", first)}};
        const auto options = connect_to(*chip, key, 460800);
        const auto write_flash = [&] {
            return run([&](esptool::ProgressListener& progress, std::ostream& out) {
                esptool::write_flash(options, write, progress, out);
            });
        };
        QVERIFY(write_flash().error.empty());

        QByteArray second = first;
        if (changed_sector >= 0)
            second[changed_sector * sector + 100] = ~second[changed_sector * sector + 100];
        write.images = {{0x10000, write_test_file(dir, "second.bin", second)}};
        const vchip::FlashWear before = chip->flash_wear();
        const Outcome outcome = write_flash();
        QVERIFY2(outcome.error.empty(), (outcome.error + "\n" + outcome.output).c_str());
        QVERIFY2(contains(outcome.output, line.toStdString()), outcome.output.c_str());
        QVERIFY2(contains(outcome.output, "Hash of data verified.\n"), outcome.output.c_str());
        QCOMPARE(chip->flash_wear().erased_bytes - before.erased_bytes,
                 changed_sector >= 0 ? std::uint64_t{sector} : 0);
        QCOMPARE(flash_slice(*chip, 0x10000, second.size()), second);
    }

    // Only the sectors asked for, whatever the count and wherever a 64 KiB
    // block starts; every other byte as it was.
    void erase_region_is_exact_data() {
        QTest::addColumn<std::uint32_t>("address");
        QTest::addColumn<std::uint32_t>("size");
        QTest::newRow("1 sector") << 0x21000u << 1 * sector;
        QTest::newRow("2 sectors across a block boundary") << 0x2F000u << 2 * sector;
        QTest::newRow("3 sectors ending on a boundary") << 0x3D000u << 3 * sector;
        QTest::newRow("a whole block") << 0x40000u << 16 * sector;
        QTest::newRow("17 sectors: a block and 1") << 0x50000u << 17 * sector;
        QTest::newRow("34 sectors across two boundaries") << 0x6F000u << 34 * sector;
    }

    void erase_region_is_exact() {
        QFETCH(std::uint32_t, address);
        QFETCH(std::uint32_t, size);
        QTemporaryDir dir;
        ChipSetup setup = setup_for(key);
        setup.flash_size = 1 << 20;
        const QByteArray before = old_flash(setup, dir, size);
        auto chip = started_chip(setup);
        esptool::EraseRegionOptions erase;
        erase.address = address;
        erase.size = size;
        const Outcome outcome = run([&](esptool::ProgressListener& progress, std::ostream& out) {
            esptool::erase_region(connect_to(*chip, key, 460800), erase, progress, out);
        });
        QVERIFY2(outcome.error.empty(), (outcome.error + "\n" + outcome.output).c_str());
        QVERIFY2(contains(outcome.output, stub_started), outcome.output.c_str());
        QByteArray expected = before;
        expected.replace(address, size, QByteArray(size, '\xFF'));
        const QByteArray after = whole_flash(*chip);
        QVERIFY2(after == expected, qPrintable(first_difference(after, expected)));
    }

    // A data byte changed on its way to the stub: its checksum refuses the
    // block, the engine sends it again once, and the write ends verified by
    // the stub's MD5, the flash holding the file.
    void corrupted_byte_is_sent_again_data() {
        QTest::addColumn<bool>("compress");
        QTest::addColumn<int>("block");
        QTest::addColumn<QString>("operation");
        // The planned write sends 16 KiB runs, each numbering its blocks
        // from 0: the second block is the second run's first.
        QTest::newRow("plain, second block") << false << 1 << "write to target Flash after seq 0";
        QTest::newRow("deflated, first block")
            << true << 0 << "write compressed data to flash after seq 0";
    }

    void corrupted_byte_is_sent_again() {
        QFETCH(bool, compress);
        QFETCH(int, block);
        QFETCH(QString, operation);
        QTemporaryDir dir;
        ChipSetup setup = setup_for(key);
        setup.flash_size = 1 << 20;
        setup.fault = vchip::Fault::corrupt_block(block);
        const QByteArray before = old_flash(setup, dir, 23);
        auto chip = started_chip(setup);
        // Random throughout: it deflates to several blocks too.
        const QByteArray image = random_bytes(0x9000, 24);
        esptool::WriteFlashOptions write;
        write.compress = compress;
        write.images = {{0x10000, write_test_file(dir, "image.bin", image)}};
        const Outcome outcome = run(
            [&](esptool::ProgressListener& progress, std::ostream& out) {
                esptool::write_flash(connect_to(*chip, key, 460800), write, progress, out);
            },
            Planted{.link_damage = true});
        QVERIFY2(outcome.error.empty(), (outcome.error + "\n" + outcome.output).c_str());
        const std::string refused = "WARNING: Failed to " + operation.toStdString() +
                                    " (result was C100: Bad data checksum)" + block_sent_again;
        QVERIFY2(contains(outcome.output, refused), outcome.output.c_str());
        QCOMPARE(QString::fromStdString(outcome.output).count("sending the block again"), 1);
        QVERIFY2(contains(outcome.output, "Hash of data verified.\n"), outcome.output.c_str());
        expect_written_over(*chip, before, 0x10000, image);
    }

    // Up and back down, the stub scaling its divider from the rate it runs
    // at each time; a 16 KiB read and an MD5 at each rate.
    void baud_changes_up_and_down() {
        auto chip = started_chip(setup_for(key));
        QTemporaryDir dir;
        const QByteArray image = test_image(0x20000, 21);
        esptool::WriteFlashOptions write;
        write.images = {{0x10000, write_test_file(dir, "image.bin", image)}};
        QVERIFY(run([&](esptool::ProgressListener& progress, std::ostream& out) {
                    esptool::write_flash(connect_to(*chip, key, 921600), write, progress, out);
                }).error.empty());

        std::ostringstream out;
        esptool::Session session(connect_to(*chip, key, 115200), out);
        session.connect();
        esptool::StubLoader* flasher = session.stub();
        QVERIFY2(flasher != nullptr, out.str().c_str());
        const QByteArray md5 = QCryptographicHash::hash(image, QCryptographicHash::Md5).toHex();
        for (const std::uint32_t rate : {460800u, 921600u, 1500000u, 230400u, 115200u}) {
            flasher->change_baud(rate, rate);
            QCOMPARE(flasher->spi_flash_md5(0x10000, 0x20000), md5);
            QCOMPARE(flasher->read_flash(0x14000, 0x4000, nullptr), image.mid(0x4000, 0x4000));
        }
    }

    // Whatever the ROM's download mode leaves, a stub that does not greet
    // costs one line: the write goes on through the ROM loader.
    void stub_that_never_greets_leaves_the_rom() {
        ChipSetup setup = setup_for(key);
        setup.refuse_code = true;
        auto chip = started_chip(setup);
        QTemporaryDir dir;
        const QByteArray image = test_image(30'000, 12);
        esptool::WriteFlashOptions write;
        write.images = {{0x10000, write_test_file(dir, "image.bin", image)}};
        const Outcome outcome = run([&](esptool::ProgressListener& progress, std::ostream& out) {
            esptool::write_flash(connect_to(*chip, key, 460800), write, progress, out);
        });
        QVERIFY2(outcome.error.empty(), (outcome.error + "\n" + outcome.output).c_str());
        const QString output = QString::fromStdString(outcome.output);
        QCOMPARE(output.count("WARNING: The RAM flasher did not start (no greeting within 1 s); "
                              "continuing with the ROM loader.\n"),
                 1);
        QVERIFY2(output.contains("WARNING: ROM doesn't support changing baud rate."),
                 outcome.output.c_str());
        QVERIFY2(output.contains("not verified: the ESP8266 ROM cannot compute an MD5"),
                 outcome.output.c_str());
        QCOMPARE(flash_slice(*chip, 0x10000, image.size()), image);
    }

    // A board that drops off mid-write and comes back gets the stub again
    // and the file from its start, checked by the stub's MD5.
    void dropped_board_gets_the_stub_again() {
        QTemporaryDir dir;
        ChipSetup setup = setup_for(key);
        setup.fault = vchip::Fault::drop_after_blocks(3);
        setup.link = dir.filePath("ttyUSB0").toStdString();
        setup.reappear_after = std::chrono::milliseconds(1000);
        auto chip = started_chip(setup);
        esptool::WriteFlashOptions write;
        write.compress = false;
        const QByteArray image = test_image(100'000, 6);
        write.images = {{0x10000, write_test_file(dir, "image.bin", image)}};
        const Outcome outcome = run([&](esptool::ProgressListener& progress, std::ostream& out) {
            esptool::write_flash(connect_to(*chip, key, 460800), write, progress, out);
        });
        QVERIFY2(outcome.error.empty(), (outcome.error + "\n" + outcome.output).c_str());
        const std::size_t back = outcome.output.find("Waiting for the chip to reconnect");
        QVERIFY2(back != std::string::npos, outcome.output.c_str());
        QVERIFY2(outcome.output.find("Stub running...", back) != std::string::npos,
                 outcome.output.c_str());
        QVERIFY2(outcome.output.find("Hash of data verified.", back) != std::string::npos,
                 outcome.output.c_str());
        QCOMPARE(flash_slice(*chip, 0x10000, image.size()), image);
    }

    // Nobody feeds the watchdog through a whole-chip erase of some seconds
    // (flash timing modelled): the stub must have turned off the one the
    // ROM left armed.
    void long_erase_survives_the_watchdog() {
        ChipSetup setup = setup_for(key);
        setup.baud_model = true;
        auto chip = started_chip(setup);
        const Outcome outcome = run([&](esptool::ProgressListener& progress, std::ostream& out) {
            esptool::erase_flash(connect_to(*chip, key, 115200), {}, progress, out);
        });
        QVERIFY2(outcome.error.empty(), (outcome.error + "\n" + outcome.output).c_str());
        QVERIFY2(contains(outcome.output, stub_started), outcome.output.c_str());
        QVERIFY2(contains(outcome.output, "Chip erase completed successfully"),
                 outcome.output.c_str());
    }

    void read_flash_returns_the_flash() {
        QTemporaryDir dir;
        ChipSetup setup = setup_for(key);
        setup.flash_size = 1 << 20;
        old_flash(setup, dir, 99);
        auto chip = started_chip(setup);
        // Bytes SLIP must escape, in runs.
        QByteArray escapes(0x800, '\0');
        for (qsizetype i = 0; i < escapes.size(); ++i)
            escapes[i] = i % 3 ? '\xC0' : '\xDB';
        esptool::WriteFlashOptions write;
        write.images = {{0x1000, write_test_file(dir, "escapes.bin", escapes)}};
        const auto options = connect_to(*chip, key, 921600);
        QVERIFY(run([&](esptool::ProgressListener& progress, std::ostream& out) {
                    esptool::write_flash(options, write, progress, out);
                }).error.empty());

        esptool::ReadFlashOptions read;
        read.size = 1 << 20;
        read.path = dir.filePath(QStringLiteral("back.bin")).toStdString();
        const Outcome outcome = run([&](esptool::ProgressListener& progress, std::ostream& out) {
            esptool::read_flash(options, read, progress, out);
        });
        QVERIFY2(outcome.error.empty(), (outcome.error + "\n" + outcome.output).c_str());
        QFile back(QString::fromStdString(read.path));
        QVERIFY(back.open(QIODevice::ReadOnly));
        const QByteArray data = back.readAll();
        QVERIFY2(data == whole_flash(*chip),
                 qPrintable(first_difference(data, whole_flash(*chip))));
    }
};

QTEST_GUILESS_MAIN(TestFlasherEsp8266)
#include "test_flasher_esp8266.moc"
