// The bundled command table against a simulated chip: each command word runs
// the command of that name, whatever the table's order.

#include <QTemporaryDir>
#include <QTest>

#include <sstream>

#include "esptool/base/errors.h"
#include "esptool/cli/cli.h"
#include "sim/virtual_chip.h"

class TestCommandTable : public QObject {
    Q_OBJECT

    QTemporaryDir directory_;

  private slots:
    void initTestCase() { QVERIFY(directory_.isValid()); }

    void each_word_runs_its_own_command_data() {
        QTest::addColumn<QStringList>("words");
        QTest::addColumn<QString>("line");  // printed by that command and no other
        QTest::newRow("chip_id") << QStringList{"chip_id"}
                                 << "Warning: ESP32-C3 has no Chip ID. Reading MAC instead.\nMAC: ";
        // The chip's MAC line again, without chip_id's warning before it.
        QTest::newRow("read_mac") << QStringList{"read_mac"}
                                  << "Stub running...\nMAC: 34:85:18:01:02:03\nStaying";
        QTest::newRow("flash_id") << QStringList{"flash_id"} << "\nManufacturer: ";
        QTest::newRow("erase_flash")
            << QStringList{"erase_flash"} << "\nChip erase completed successfully";
        QTest::newRow("erase_region")
            << QStringList{"erase_region", "0x1000", "0x1000"} << "\nErase completed successfully";
        QTest::newRow("write_flash")
            << QStringList{"write_flash", "0x1000", "%DIR%/image.bin"} << "\nWrote ";
        QTest::newRow("verify_flash")
            << QStringList{"verify_flash", "0x1000", "%DIR%/image.bin"} << "\n-- verify ";
        QTest::newRow("read_flash") << QStringList{"read_flash", "0", "4096", "%DIR%/dump.bin"}
                                    << "\nRead 4096 bytes at 0x00000000";
        // ALL reads to the end of the flash the chip reports, from the offset.
        QTest::newRow("read_flash ALL")
            << QStringList{"read_flash", "0x3ff000", "ALL", "%DIR%/dump.bin"}
            << "\nRead 4096 bytes at 0x003ff000";
    }

    void each_word_runs_its_own_command() {
        QFETCH(QStringList, words);
        QFETCH(QString, line);
        QFile image(directory_.filePath("image.bin"));
        QVERIFY(image.open(QIODevice::WriteOnly));
        image.write(QByteArray(3000, '\x5a'));
        image.close();

        vchip::Options options;
        options.chip = "esp32c3";
        vchip::VirtualChip chip(options);
        chip.start();
        std::vector<std::string> args = {"--port", chip.port_path(), "--after", "no_reset"};
        for (QString word : words) {
            args.push_back(word.replace("%DIR%", directory_.path()).toStdString());
        }
        std::ostringstream out;
        std::ostringstream err;
        try {
            esptool::run_command_line(args, out, err);
        } catch (const esptool::FatalError& failure) {
            // verify_flash of what the flash does not hold fails, after its lines.
            QVERIFY2(words.front() == "verify_flash", failure.what());
        }
        QVERIFY2(QString::fromStdString(out.str()).contains(line), out.str().c_str());
        QCOMPARE(err.str(), std::string());
    }

    void version_runs_version() {
        std::ostringstream out;
        std::ostringstream err;
        esptool::run_command_line({"version"}, out, err);
        QCOMPARE(out.str(), std::string(esptool::banner_line) + "\n4.11.0\n");
    }
};

QTEST_GUILESS_MAIN(TestCommandTable)
#include "test_command_table.moc"
