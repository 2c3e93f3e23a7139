// The ESP8266 ROM's FLASH_BEGIN erases more than asked (by a rule of its
// own, modelled by the simulated chip). Through the ROM, erase_region
// erases exactly the region or refuses, and a write says which sectors past
// its data the ROM erases too. The flash starts filled with a pattern, and
// every byte outside what is said to be erased must keep it.

#include <QTemporaryDir>
#include <QTest>

#include "chip_run.h"
#include "support/worker_process.h"

namespace {

// 4 MiB. This is also where a row with size -1 ends its erase.
constexpr std::size_t flash_size = 4 << 20;
// The exact text expected both as the in-process error message and as a line of the worker's
// output.
const std::string refusal = "ESP8266 ROM does not support function erase_region.";

}  // namespace

// Each test starts a fresh simulated ESP8266 whose flash holds a pattern, runs an erase or a write
// through the ROM loader only, then compares every flash byte with what it held before.
class Esp8266RomErase : public QObject {
    Q_OBJECT

  private:
    // Holds the flash files and test images for all slots. image.bin is rewritten for each row.
    QTemporaryDir directory_;

    // A simulated ESP8266 whose flash holds a pattern everywhere.
    std::unique_ptr<vchip::VirtualChip> patterned_chip(const QString& name) {
        vchip::Options options;
        options.chip = "esp8266";
        options.flash_size = flash_size;
        // The pattern is seeded from the file's name, so each data row gets its own file and its
        // own pattern.
        options.flash_file =
            write_test_file(directory_, name, random_bytes(flash_size, qHash(name)));
        return started_chip(options);
    }

    static esptool::ConnectOptions rom_only(const vchip::VirtualChip& chip) {
        esptool::ConnectOptions options = connect_to(chip);
        // Without the RAM flasher, commands reach the ROM loader and its FLASH_BEGIN erase rule
        // applies.
        options.no_stub = true;
        return options;
    }

    // Every byte in [from, to) erased, every other one as before.
    static void compare_flash(const std::vector<std::uint8_t>& before,
                              const std::vector<std::uint8_t>& after, std::size_t from,
                              std::size_t to) {
        // The sizes must match before the loop indexes both vectors.
        QCOMPARE(after.size(), before.size());
        for (std::size_t i = 0; i < after.size(); ++i) {
            // With from and to both 0 the erased range is empty, so such a call demands the flash
            // be unchanged byte for byte.
            const std::uint8_t expected = i >= from && i < to ? 0xFF : before[i];
            if (after[i] != expected) {
                // Stops at the first differing byte, naming its address and both values. QFAIL
                // returns from this helper only.
                QFAIL(qPrintable(QString("flash byte 0x%1 is 0x%2, not 0x%3")
                                     .arg(i, 0, 16)
                                     .arg(after[i], 0, 16)
                                     .arg(expected, 0, 16)));
            }
        }
    }

  private slots:
    void erase_region_is_exact_or_refused_data() {
        QTest::addColumn<quint32>("address");
        QTest::addColumn<qint64>("size");  // -1: to the end of the flash
        QTest::addColumn<bool>("refused");
        QTest::newRow("2 sectors at 0") << 0x0u << qint64(0x2000) << false;
        QTest::newRow("1 sector at 0") << 0x0u << qint64(0x1000) << true;
        // Sizes count 4 KiB sectors: 0x1F000 is 31 of them.
        QTest::newRow("31 sectors at 0, in two steps") << 0x0u << qint64(0x1F000) << false;
        QTest::newRow("6 sectors inside a 64 KiB block") << 0x14000u << qint64(0x6000) << false;
        QTest::newRow("9 sectors inside a 64 KiB block") << 0x14000u << qint64(0x9000) << true;
        QTest::newRow("17 sectors from a 64 KiB boundary") << 0x20000u << qint64(0x11000) << true;
        QTest::newRow("33 sectors from a 64 KiB boundary") << 0x20000u << qint64(0x21000) << false;
        QTest::newRow("4 sectors across a 64 KiB boundary") << 0x1E000u << qint64(0x4000) << false;
        QTest::newRow("3 sectors across a 64 KiB boundary") << 0x1E000u << qint64(0x3000) << true;
        QTest::newRow("5 sectors across a 64 KiB boundary, in two steps")
            << 0xD000u << qint64(0x5000) << false;
        // 0x3F0000 plus 0x10000 is 0x400000, which is exactly flash_size.
        QTest::newRow("the last 64 KiB") << 0x3F0000u << qint64(-1) << false;
    }

    void erase_region_is_exact_or_refused() {
        QFETCH(quint32, address);
        QFETCH(qint64, size);
        QFETCH(bool, refused);
        // The data tag names the flash file, so no two rows share a file.
        auto chip = patterned_chip(QTest::currentDataTag());
        const std::vector<std::uint8_t> before = chip->flash_contents();
        esptool::EraseRegionOptions erase;
        erase.address = address;
        // A negative size leaves erase.size at its default, which the size column describes as
        // running to the end of the flash.
        if (size >= 0) {
            erase.size = static_cast<std::uint32_t>(size);
        }
        const Outcome outcome = run([&](esptool::ProgressListener& progress, std::ostream& out) {
            esptool::erase_region(rom_only(*chip), erase, progress, out);
        });
        const std::vector<std::uint8_t> after = chip->flash_contents();
        // A refusal must come with the exact message, before any "Erasing region" line, and with
        // the flash untouched.
        if (refused) {
            QCOMPARE(QString::fromStdString(outcome.error), QString::fromStdString(refusal));
            QVERIFY2(!contains(outcome.output, "Erasing region"), outcome.output.c_str());
            compare_flash(before, after, 0, 0);
            return;
        }
        QVERIFY2(outcome.error.empty(), outcome.error.c_str());
        QVERIFY2(contains(outcome.output, "Erase completed successfully"), outcome.output.c_str());
        // The erased range is [address, address + size), or from address to flash_size for the -1
        // row.
        compare_flash(before, after, address, size >= 0 ? address + size : flash_size);
    }

    // As the window runs it: the worker says why and ends with status 2.
    void worker_refuses_with_status_2() {
        auto chip = patterned_chip("worker");
        const std::vector<std::uint8_t> before = chip->flash_contents();
        // This is the refused "17 sectors from a 64 KiB boundary" case. It is run with an empty
        // log path, so the refusal is read from the process output.
        const WorkerRun worker =
            run_worker({"--chip", "esp8266", "--port", QString::fromStdString(chip->port_path()),
                        "--no-stub", "--after", "no_reset", "erase_region", "0x20000", "0x11000"},
                       QString());
        QCOMPARE(worker.status, 2);
        QVERIFY2(worker.output.contains(QByteArray::fromStdString(refusal + "\n")),
                 worker.output.constData());
        compare_flash(before, chip->flash_contents(), 0, 0);
    }

    // A plain write through the ROM: where the ROM erases a sector past the
    // data, one line says so before anything is erased, and it is true.
    void write_names_what_the_rom_erases_past_it_data() {
        QTest::addColumn<quint32>("address");
        QTest::addColumn<int>("length");
        QTest::addColumn<quint32>("erased_end");  // where the ROM's erase ends
        QTest::addColumn<QString>("line");
        // Each erased_end is found by tracing the row. "3 sectors": the data ends at 0x23000 and
        // the ROM erases to 0x24000, so one sector is named. "4 sectors": 0x20000 + 0x4000 is
        // exactly 0x24000, so no line is expected.
        QTest::newRow("4 sectors") << 0x20000u << 0x4000 << 0x24000u << "";
        QTest::newRow("3 sectors") << 0x20000u << 0x3000 << 0x24000u
                                   << "WARNING: The ESP8266 ROM also erases 0x00023000 to "
                                      "0x00023fff (1 sector) after the data; what was there is "
                                      "lost.\n";
        // The data ends at 0x22800, inside sector 0x22000, which the write itself erases. Only
        // 0x23000 to 0x23fff lies wholly past the data.
        QTest::newRow("2.5 sectors") << 0x20000u << 0x2800 << 0x24000u
                                     << "WARNING: The ESP8266 ROM also erases 0x00023000 to "
                                        "0x00023fff (1 sector) after the data; what was there is "
                                        "lost.\n";
        QTest::newRow("1 sector before a 64 KiB boundary")
            << 0x2F000u << 0x1000 << 0x31000u
            << "WARNING: The ESP8266 ROM also erases 0x00030000 to 0x00030fff (1 sector) after "
               "the data; what was there is lost.\n";
        // 0x20000 + 0x21000 is 0x41000, equal to erased_end, so no line is expected.
        QTest::newRow("33 sectors") << 0x20000u << 0x21000 << 0x41000u << "";
    }

    void write_names_what_the_rom_erases_past_it() {
        QFETCH(quint32, address);
        QFETCH(int, length);
        QFETCH(quint32, erased_end);
        QFETCH(QString, line);
        auto chip = patterned_chip(QTest::currentDataTag());
        const std::vector<std::uint8_t> before = chip->flash_contents();
        // Seed 99 gives every row the same image bytes, cut to that row's length.
        const QByteArray image = random_bytes(length, 99);
        esptool::WriteFlashOptions options;
        options.compress = false;
        options.images = {{address, write_test_file(directory_, "image.bin", image)}};
        const Outcome outcome = run([&](esptool::ProgressListener& progress, std::ostream& out) {
            esptool::write_flash(rom_only(*chip), options, progress, out);
        });
        QVERIFY2(outcome.error.empty(), outcome.error.c_str());
        const QString output = QString::fromStdString(outcome.output);
        if (line.isEmpty()) {
            QVERIFY2(!output.contains("ROM also erases"), outcome.output.c_str());
        } else {
            // The warning must appear exactly once, and before "Erasing flash...", so it is said
            // before anything is erased.
            QCOMPARE(output.count("ROM also erases"), 1);
            const qsizetype said = output.indexOf(line);
            QVERIFY2(said >= 0, outcome.output.c_str());
            QVERIFY2(said < output.indexOf("Erasing flash..."), outcome.output.c_str());
        }
        std::vector<std::uint8_t> expected = before;
        // From address to erased_end the flash reads 0xFF, then the image is laid over its start.
        // The bytes past the data up to erased_end stay erased, and every other byte must keep the
        // pattern.
        std::fill(expected.begin() + address, expected.begin() + erased_end, 0xFF);
        std::copy(image.begin(), image.end(), expected.begin() + address);
        compare_flash(expected, chip->flash_contents(), 0, 0);
    }
};

QTEST_GUILESS_MAIN(Esp8266RomErase)
#include "test_esp8266_rom_erase.moc"
