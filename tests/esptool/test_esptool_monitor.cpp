// `monitor` in-process against the simulated chip: a USB board that comes
// back under another name after its reset is found again by its USB
// identity, as the write's reconnect finds it.

#include <QDir>
#include <QTemporaryDir>
#include <QTest>

#include <chrono>
#include <sstream>

#include "esptool/commands/commands.h"
#include "sim/virtual_chip.h"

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
};

QTEST_GUILESS_MAIN(MonitorFollowTest)
#include "test_esptool_monitor.moc"
