// Whole runs of the program against the simulated chip behind ser2net, as a
// board on another machine is reached: rfc2217://127.0.0.1:PORT.

#include <QElapsedTimer>
#include <QFile>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QTest>
#include <algorithm>
#include <chrono>
#include <memory>
#include <thread>

#include "sim/virtual_chip.h"
#include "support/ser2net_server.h"
#include "support/worker_process.h"

namespace {

constexpr std::uint32_t image_offset = 0x10000;

QByteArray read_file(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

QString url_of(const netport::Ser2netServer& server, const char* options = "?ign_set_control") {
    return QString::fromStdString(server.url()) + options;
}

}  // namespace

class NetworkPortTest : public QObject {
    Q_OBJECT

    QTemporaryDir directory_;

    QString log_path() const { return directory_.filePath("worker.log"); }

    // The worker writing its log where log_path() says, started, not waited for.
    void start_worker(QProcess& worker, const QStringList& esptool_words) {
        QFile::remove(log_path());
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert("TOLVANE_WORKER_LOG", log_path());
        worker.setProcessEnvironment(environment);
        worker.start(TOLVANE_GUI_PATH, QStringList{"--run-esptool"} + esptool_words);
        QVERIFY(worker.waitForStarted());
    }

    QString write_image(const QByteArray& image) {
        const QString path = directory_.filePath("image.bin");
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly) || file.write(image) != image.size()) {
            return {};
        }
        return path;
    }

  private slots:
    void initTestCase() {
        if (netport::ser2net_program().empty()) {
            QFAIL("ser2net is not installed; scripts/setup.sh installs it");
        }
    }

    void write_arrives_byte_for_byte_data() {
        QTest::addColumn<QByteArray>("image");
        QTest::addColumn<QString>("mode");
        // 0xFF is telnet's IAC: every one must be escaped and unescaped.
        QTest::newRow("all 0xFF, sent as is") << QByteArray(192 * 1024, char(0xFF)) << "-u";
        QByteArray random(192 * 1024, 0);
        QRandomGenerator generator(2217);
        for (char& byte : random) {
            byte = static_cast<char>(generator.bounded(256));
        }
        QTest::newRow("random bytes, deflated") << random << "-z";
    }

    void write_arrives_byte_for_byte() {
        QFETCH(QByteArray, image);
        QFETCH(QString, mode);
        // A flash of zeros: every sector differs from the image, so all of
        // it crosses the link (sectors the flash already holds are skipped).
        vchip::Options options;
        options.flash_file = directory_.filePath("flash.bin").toStdString();
        QFile flash_file(QString::fromStdString(options.flash_file));
        QVERIFY(flash_file.open(QIODevice::WriteOnly));
        QVERIFY(flash_file.resize(options.flash_size));
        flash_file.close();
        vchip::VirtualChip chip(options);
        chip.start();
        netport::Ser2netServer server(chip.device_path());
        const QString image_path = write_image(image);
        QVERIFY(!image_path.isEmpty());

        const WorkerRun run = run_worker({"--chip", "esp32", "--port", url_of(server), "--baud",
                                          "921600", "write_flash", mode, "0x10000", image_path},
                                         log_path());
        const QByteArray log = read_file(log_path());
        QVERIFY2(run.status == 0, log.constData());
        QVERIFY2(log.contains("Changed."), log.constData());
        QVERIFY2(log.contains("Hash of data verified."), log.constData());
        QVERIFY2(!log.contains("already holds"), log.constData());
        QVERIFY2(!log.contains("sending the block again"), log.constData());
        const auto flash = chip.flash_contents();
        QVERIFY(std::equal(image.begin(), image.end(), flash.begin() + image_offset,
                           [](char a, std::uint8_t b) { return std::uint8_t(a) == b; }));
        // ser2net opens the device at 9600. The chip answers at the rate the
        // line has when the first SYNC arrives, then at the new one: answers
        // at 115200 and 921600 only show both settings crossed the server.
        // (The flasher's divider reaches 921600 within a tenth of a percent.)
        const auto near = [](std::uint32_t baud, std::uint32_t wanted) {
            return baud >= wanted - wanted / 1000 && baud <= wanted + wanted / 1000;
        };
        bool fast_traffic = false;
        for (const auto& rate : chip.link_stats().rates) {
            const bool answered = rate.from_chip > 0;
            QVERIFY2(!answered || near(rate.baud, 115200) || near(rate.baud, 921600),
                     qPrintable(QString::number(rate.baud)));
            fast_traffic = fast_traffic || (answered && near(rate.baud, 921600));
        }
        QVERIFY(fast_traffic);
    }

    void detects_the_chip() {
        vchip::Options options;
        options.chip = "esp32s3";
        vchip::VirtualChip chip(options);
        chip.start();
        netport::Ser2netServer server(chip.device_path());
        const WorkerRun run = run_worker({"--port", url_of(server), "chip_id"}, log_path());
        const QByteArray log = read_file(log_path());
        QVERIFY2(run.status == 0, log.constData());
        QVERIFY2(log.contains("Serial port " + url_of(server).toUtf8()), log.constData());
        QVERIFY2(log.contains("Detecting chip type... ESP32-S3"), log.constData());
        QVERIFY2(!log.contains("Chip was NOT reset"), log.constData());
    }

    void unconfirmed_modem_lines_fail_in_time_with_the_hint() {
        vchip::VirtualChip chip(vchip::Options{});
        chip.start();
        netport::Ser2netServer server(chip.device_path());
        const QString url = url_of(server, "?timeout=2");
        // Generous: the time limit is 2 s; this only catches a hang.
        const WorkerRun run = run_worker({"--port", url, "chip_id"}, log_path(), 60000);
        const QByteArray log = read_file(log_path());
        QCOMPARE(run.status, 2);
        QVERIFY2(log.contains("did not confirm the change of DTR within 2 s"), log.constData());
        QVERIFY2(log.contains(url.toUtf8() + "&ign_set_control"), log.constData());
    }

    void refused_connection_names_the_server() {
        vchip::VirtualChip chip(vchip::Options{});
        std::uint16_t closed_port = 0;
        {
            netport::Ser2netServer server(chip.device_path());
            closed_port = server.port();
        }
        const QString url = QString("rfc2217://127.0.0.1:%1").arg(closed_port);
        const WorkerRun run = run_worker({"--port", url, "chip_id"}, log_path());
        const QByteArray log = read_file(log_path());
        QCOMPARE(run.status, 2);
        QVERIFY2(
            log.contains("Could not connect to " + url.toUtf8() + ": the connection was refused."),
            log.constData());
        QVERIFY2(log.contains("is ser2net"), log.constData());
    }

    // The server dies mid-write and is back two seconds later: the engine
    // connects again and writes the file once more, which arrives byte for
    // byte.
    void server_back_after_two_seconds_gets_the_file_again() {
        vchip::Options options;
        options.baud_model = true;  // slow enough to be caught writing
        vchip::VirtualChip chip(options);
        chip.start();
        netport::Ser2netServer server(chip.device_path());
        QByteArray image(256 * 1024, 0);
        QRandomGenerator(2).fillRange(reinterpret_cast<quint32*>(image.data()), image.size() / 4);
        QProcess worker;
        start_worker(worker, {"--chip", "esp32", "--port", url_of(server), "--baud", "921600",
                              "write_flash", "-u", "0x10000", write_image(image)});
        // The flasher's 16 blocks of 16 KiB: about a fifth of the way in.
        QTRY_VERIFY_WITH_TIMEOUT(read_file(log_path()).contains("(18 %)"), 60000);
        server.kill();
        std::this_thread::sleep_for(std::chrono::seconds(2));
        server.start_again();
        QVERIFY2(worker.waitForFinished(60000), "the worker hangs after the server came back");
        const QByteArray log = read_file(log_path());
        QCOMPARE(worker.exitStatus(), QProcess::NormalExit);
        QVERIFY2(worker.exitCode() == 0, log.constData());
        const qsizetype lost =
            log.indexOf("Lost connection, retrying...\nWaiting for the chip to reconnect");
        QVERIFY2(lost >= 0, log.constData());
        QVERIFY2(log.indexOf("Writing at 0x00010000", lost) > lost, log.constData());
        QVERIFY2(log.indexOf("Hash of data verified.", lost) > lost, log.constData());
        QVERIFY2(!log.contains("sending the block again"), log.constData());
        const auto flash = chip.flash_contents();
        QVERIFY(std::equal(image.begin(), image.end(), flash.begin() + image_offset,
                           [](char a, std::uint8_t b) { return std::uint8_t(a) == b; }));
    }

    // The server dies mid-write for good: the engine waits for it as for a
    // USB board (seven tries a second apart), then ends with status 2 and
    // the hint for a network port.
    void server_killed_mid_write_ends_with_status_2() {
        vchip::Options options;
        options.baud_model = true;  // slow enough to be caught writing
        vchip::VirtualChip chip(options);
        chip.start();
        auto server = std::make_unique<netport::Ser2netServer>(chip.device_path());
        QProcess worker;
        start_worker(worker,
                     {"--chip", "esp32", "--port", url_of(*server), "--baud", "115200",
                      "write_flash", "-u", "0x10000", write_image(QByteArray(512 * 1024, 'x'))});
        // Some way into the data: a progress line past the start (the
        // flasher's 32 blocks of 16 KiB).
        QTRY_VERIFY_WITH_TIMEOUT(read_file(log_path()).contains("(6 %)"), 60000);
        server->kill();
        // Generous: the engine gives up after about 7 s; this only catches a hang.
        QVERIFY2(worker.waitForFinished(30000), "the worker hangs after the server went away");
        const QByteArray log = read_file(log_path());
        QCOMPARE(worker.exitStatus(), QProcess::NormalExit);
        QCOMPARE(worker.exitCode(), 2);
        QVERIFY2(log.contains("Lost connection, retrying...\nWaiting for the chip to reconnect"
                              ".......\n"),
                 log.constData());
        QVERIFY2(log.contains("the connection to " + url_of(*server).toUtf8() + " was lost"),
                 log.constData());
        QVERIFY2(log.contains("The chip did not come back on " + url_of(*server).toUtf8() +
                              " within 7 seconds"),
                 log.constData());
        QVERIFY2(log.contains("Hint: the server (ser2net) stopped"), log.constData());
        QVERIFY2(!log.contains("USB cable"), log.constData());
        QVERIFY2(!log.contains("Hash of data verified"), log.constData());
    }
};

QTEST_GUILESS_MAIN(NetworkPortTest)
#include "test_network_port.moc"
