// `monitor` in-process against the simulated chip: a USB board that comes
// back under another name after its reset is found again by its USB
// identity, as the write's reconnect finds it; with --elf, the crash report
// of firmware made by elf2image is decoded as it arrives.

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

#include <chrono>
#include <sstream>

#include "esptool/commands/commands.h"
#include "esptool/commands/image_commands.h"
#include "sim/chip_profile.h"
#include "sim/firmware_boot.h"
#include "sim/virtual_chip.h"
#include "support/test_elf.h"

class MonitorFollowTest : public QObject {
    Q_OBJECT

  private slots:
    void follows_the_board_data() {
        QTest::addColumn<QString>("reappear_as");
        QTest::newRow("same path") << "";
        QTest::newRow("new path, same USB device") << "ttyACM1";
    }
    void follows_the_board() {
        QFETCH(QString, reappear_as);
        QTemporaryDir folder;
        QVERIFY(folder.isValid());
        vchip::Options board;
        board.chip = "esp32c3";
        board.console = vchip::Console::kUsbSerialJtag;
        board.boot_firmware = true;
        board.link = folder.filePath("ttyACM0").toStdString();
        board.reappear_after = std::chrono::milliseconds(300);
        if (!reappear_as.isEmpty()) {
            board.reappear_link = folder.filePath(reappear_as).toStdString();
        }
        board.usb_sysfs = folder.filePath("sys").toStdString();
        vchip::VirtualChip chip(board);
        chip.start();

        esptool::ConnectOptions options;
        options.port = board.link;
        options.usb_devices = std::make_shared<esptool::SysfsUsbDevices>(
            folder.filePath("sys").toStdString(), folder.path().toStdString());
        std::ostringstream out;
        const std::string booted = "invalid header: 0xffffffff\r\n";
        // Stops once the boot is seen; the bound (some 30 s of reads) only
        // keeps a fault from hanging the test.
        int checks = 0;
        esptool::monitor(options, {}, out, [&] {
            return out.str().find(booted) != std::string::npos || ++checks > 300;
        });

        std::string expected = "Waiting for the board to come back...\n";
        if (!reappear_as.isEmpty()) {
            expected += "Serial port " + board.reappear_link + "\n";
        }
        expected +=
            "ESP-ROM:esp32c3-api1-20210207\r\nBuild:Feb  7 2021\r\n"
            "rst:0x1 (POWERON),boot:0xc (SPI_FAST_FLASH_BOOT)\r\n" +
            booted;
        QCOMPARE(out.str(), expected);
    }

    void decodes_crash_reports_data() {
        QTest::addColumn<QString>("chip");
        QTest::addColumn<QString>("elf");
        QTest::newRow("ESP32-C3: MEPC, RA and the stack") << "esp32c3"
                                                          << "esp32c3_app";
        QTest::newRow("ESP32: PC, A0 and the Backtrace") << "esp32"
                                                         << "esp32_app";
    }
    void decodes_crash_reports() {
        QFETCH(QString, chip);
        QFETCH(QString, elf);
        QTemporaryDir folder;
        QVERIFY(folder.isValid());
        // The firmware: the test ELF as elf2image makes it, at 0x10000.
        esptool::Elf2ImageOptions conversion;
        conversion.input = test_elf::path(elf).toStdString();
        conversion.output = folder.filePath("app.bin").toStdString();
        std::ostringstream lines;
        esptool::elf2image(*esptool::chip_by_key(chip.toStdString()), conversion, lines);
        QFile app(folder.filePath("app.bin"));
        QFile flash(folder.filePath("flash.bin"));
        QVERIFY(app.open(QIODevice::ReadOnly) && flash.open(QIODevice::WriteOnly));
        flash.write(QByteArray(0x10000, '\xFF') + app.readAll());
        flash.close();

        const auto symbol = test_elf::symbols(elf);
        const std::map<quint32, QString> code = {{symbol.at("store_through"), "store_through"},
                                                 {symbol.at("app_main"), "app_main"},
                                                 {symbol.at("count_in_ram"), "count_in_ram"}};
        constexpr quint32 outside = 0x40000400;  // the ROM's: not in the ELF
        vchip::Options board;
        board.chip = chip.toStdString();
        board.boot_firmware = true;
        board.flash_file = flash.fileName().toStdString();
        board.crash_addresses = {symbol.at("store_through"), symbol.at("app_main"),
                                 symbol.at("count_in_ram"), outside};
        vchip::VirtualChip simulated(board);
        simulated.start();

        esptool::ConnectOptions options;
        options.port = simulated.port_path();
        esptool::MonitorOptions monitor;
        monitor.elf = test_elf::path(elf).toStdString();
        std::ostringstream out;
        int checks = 0;
        esptool::monitor(options, monitor, out, [&] {
            return out.str().find("Rebooting...\r\n") != std::string::npos || ++checks > 300;
        });

        // The board's lines pass as they are; after each, one line for each
        // of its code addresses, in order, and none for the rest.
        const auto profile = vchip::chip_profile(board.chip);
        const vchip::CrashReport report = vchip::crash_report(*profile, board.crash_addresses);
        const QString sent = QString::fromStdString(report.first + report.rest);
        const QStringList shown = QString::fromStdString(out.str()).split('\n');
        const qsizetype start = shown.indexOf(QRegularExpression("^Guru Meditation Error.*"));
        QVERIFY2(start > 0, out.str().c_str());
        QVERIFY(shown[start - 1].startsWith("Hello from the simulated firmware: elfdemo v1.0"));
        QStringList passed;
        int decoded = 0;
        static const QRegularExpression address("0x[0-9a-f]{8}");
        for (qsizetype at = start; at < shown.size() - 1;) {
            const QString line = shown[at++];
            passed << line;
            auto matches = address.globalMatch(line);
            while (matches.hasNext()) {
                const quint32 value = matches.next().captured().toUInt(nullptr, 16);
                const auto function = code.find(value);
                if (function == code.end()) {
                    continue;
                }
                QVERIFY2(at < shown.size() &&
                             test_elf::is_decoded_line(shown[at], value, function->second),
                         qPrintable(line + "\n" + shown.value(at)));
                ++at;
                ++decoded;
            }
        }
        QCOMPARE(passed.join('\n') + "\n", sent);
        // store_through and app_main in the registers and again in the
        // backtrace on Xtensa; count_in_ram once.
        QCOMPARE(decoded, chip == "esp32" ? 5 : 3);
    }
};

QTEST_GUILESS_MAIN(MonitorFollowTest)
#include "test_esptool_monitor.moc"
