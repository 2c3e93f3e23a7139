// The bundled `monitor` as the window runs it: a worker process against the
// simulated chip, showing what the board prints after a reset into its
// firmware, following a USB board that enumerates again, and stopping on
// SIGTERM with status 0.

#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <chrono>
#include <memory>

#include "sim/virtual_chip.h"
#include "support/worker_process.h"

Q_DECLARE_METATYPE(vchip::Console)

namespace {

constexpr int kWaitLimitMs = 20000;

void put32(QByteArray& out, quint32 value) {
    for (int i = 0; i < 4; ++i) {
        out.append(char(value >> (8 * i)));
    }
}

// An ESP32-C3 app image whose ESP-IDF description names project "blink",
// v1.2.3, with its checksum (and no digest).
QByteArray app_image() {
    QByteArray image("\xE9\x01\x02\x20", 4);
    put32(image, 0x42000020);
    image.append(QByteArray(16, '\0'));
    image[12] = 5;  // the ESP32-C3's chip id
    put32(image, 0x3C000020);
    put32(image, 0x100);
    QByteArray data;
    put32(data, 0xABCD5432);
    data.append(QByteArray(12, '\0'));
    data.append(QByteArray("v1.2.3").leftJustified(32, '\0'));
    data.append(QByteArray("blink").leftJustified(32, '\0'));
    data = data.leftJustified(0x100, '\0');
    char checksum = '\xEF';
    for (char byte : data) {
        checksum ^= byte;
    }
    image.append(data);
    image.append(QByteArray(15 - image.size() % 16, '\0'));
    return image + checksum;
}

const QByteArray kBootedLine =
    "Hello from the simulated firmware: blink v1.2.3, the image at 0x10000\r\n";
const QByteArray kWaitingLine = "Waiting for the board to come back...\n";

// The worker running `monitor`, its merged output collected as it comes.
class MonitorRun {
  public:
    explicit MonitorRun(const QStringList& words) {
        process_.setProcessChannelMode(QProcess::MergedChannels);
        process_.start(TOLVANE_GUI_PATH, QStringList{"--run-esptool"} + words);
    }
    ~MonitorRun() {
        if (process_.state() != QProcess::NotRunning) {
            process_.kill();
            process_.waitForFinished();
        }
    }

    // Waits, within a limit, for `text` in the output.
    bool shows(const QByteArray& text) {
        QDeadlineTimer deadline(kWaitLimitMs);
        while (!output_.contains(text) && !deadline.hasExpired() &&
               process_.state() != QProcess::NotRunning) {
            process_.waitForReadyRead(100);
            output_ += process_.readAll();
        }
        output_ += process_.readAll();
        return output_.contains(text);
    }

    // SIGTERM, then the exit status; -1 when it did not end normally.
    int stop() {
        process_.terminate();
        return finish();
    }

    int finish() {
        if (!process_.waitForFinished(kWaitLimitMs) ||
            process_.exitStatus() != QProcess::NormalExit) {
            return -1;
        }
        output_ += process_.readAll();
        return process_.exitCode();
    }

    const QByteArray& output() const { return output_; }

  private:
    QProcess process_;
    QByteArray output_;
};

}  // namespace

class MonitorTest : public QObject {
    Q_OBJECT

    QTemporaryDir folder_;

    std::unique_ptr<vchip::VirtualChip> started_chip(vchip::Options options, bool with_app) {
        options.chip = "esp32c3";
        options.link = folder_.filePath("ttyACM0").toStdString();
        const QString flash = folder_.filePath("flash.bin");
        QFile::remove(flash);
        if (with_app) {
            QFile file(flash);
            if (!file.open(QIODevice::WriteOnly)) {
                return nullptr;
            }
            file.write(QByteArray(0x10000, '\xFF') + app_image());
        }
        options.flash_file = flash.toStdString();
        auto chip = std::make_unique<vchip::VirtualChip>(options);
        chip->start();
        return chip;
    }

    QString port() const { return folder_.filePath("ttyACM0"); }

  private slots:
    void initTestCase() { QVERIFY(folder_.isValid()); }

    // A chip that boots its firmware when the port opens: on a UART the
    // lines come at once; on USB-Serial/JTAG the device goes away with the
    // reset and the monitor waits for it, once, then shows the lines.
    void shows_the_firmware_booting_data() {
        QTest::addColumn<vchip::Console>("console");
        QTest::addColumn<bool>("reenumerates");
        QTest::newRow("UART") << vchip::Console::kUart << false;
        QTest::newRow("USB-Serial/JTAG") << vchip::Console::kUsbSerialJtag << true;
    }
    void shows_the_firmware_booting() {
        QFETCH(vchip::Console, console);
        QFETCH(bool, reenumerates);
        vchip::Options options;
        options.console = console;
        options.boot_firmware = true;
        options.reappear_after = std::chrono::milliseconds(300);
        const auto chip = started_chip(options, true);
        QVERIFY(chip);

        MonitorRun monitor({"--port", port(), "--baud", "115200", "monitor"});
        QVERIFY2(monitor.shows(kBootedLine), monitor.output().constData());
        QCOMPARE(monitor.stop(), 0);
        const QByteArray boot =
            "ESP-ROM:esp32c3-api1-20210207\r\nBuild:Feb  7 2021\r\n"
            "rst:0x1 (POWERON),boot:0xc (SPI_FAST_FLASH_BOOT)\r\n" +
            kBootedLine;
        QCOMPARE(monitor.output(), (reenumerates ? kWaitingLine : QByteArray()) + boot);
    }

    // Written as the window writes, then monitored with --reset: a
    // pseudo-terminal has no reset line, so it warns, and the board's
    // reset button shows the firmware booting.
    void shows_what_was_written_after_the_reset_button() {
        const auto chip = started_chip({}, false);
        QVERIFY(chip);
        QFile image(folder_.filePath("app.bin"));
        QVERIFY(image.open(QIODevice::WriteOnly));
        image.write(app_image());
        image.close();
        const WorkerRun write = run_worker(
            {"--chip", "esp32c3", "--port", port(), "write_flash", "0x10000", image.fileName()},
            QString());
        QVERIFY2(write.status == 0, write.output.constData());

        MonitorRun monitor({"--port", port(), "--baud", "115200", "monitor", "--reset"});
        QVERIFY2(monitor.shows("press the board's reset button to see it start.\n"),
                 monitor.output().constData());
        QVERIFY(monitor.output().startsWith("WARNING: Chip was NOT reset."));
        chip->reset_into_firmware();
        QVERIFY2(monitor.shows(kBootedLine), monitor.output().constData());
        QCOMPARE(monitor.stop(), 0);
    }

    // Stopped while it waits for a board that went away: status 0 too.
    void stops_while_waiting_for_the_board() {
        vchip::Options options;
        options.console = vchip::Console::kUsbSerialJtag;
        options.boot_firmware = true;
        options.reappear_after = std::chrono::milliseconds(60000);
        const auto chip = started_chip(options, false);
        QVERIFY(chip);
        MonitorRun monitor({"--port", port(), "monitor"});
        QVERIFY2(monitor.shows(kWaitingLine), monitor.output().constData());
        QCOMPARE(monitor.stop(), 0);
        QCOMPARE(monitor.output(), kWaitingLine);
    }

    // A board that never comes back ends the run with status 2 and says so.
    void ends_when_the_board_is_gone_for_good() {
        vchip::Options options;
        options.console = vchip::Console::kUsbSerialJtag;
        options.boot_firmware = true;
        options.reappear_after = std::chrono::milliseconds(60000);
        const auto chip = started_chip(options, false);
        QVERIFY(chip);
        MonitorRun monitor({"--port", port(), "monitor"});
        QCOMPARE(monitor.finish(), 2);
        QVERIFY2(monitor.output().startsWith(kWaitingLine + "The board on " + port().toUtf8() +
                                             " went away and did not come back within 10 "
                                             "seconds."),
                 monitor.output().constData());
    }

    void a_port_that_does_not_open_fails_with_status_2() {
        MonitorRun monitor({"--port", folder_.filePath("nothing-here"), "monitor"});
        QCOMPARE(monitor.finish(), 2);
        QVERIFY2(monitor.output().startsWith("Could not open " +
                                             folder_.filePath("nothing-here").toUtf8()),
                 monitor.output().constData());
    }
};

QTEST_GUILESS_MAIN(MonitorTest)
#include "test_monitor.moc"
