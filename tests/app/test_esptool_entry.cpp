// tolvane-esptool against `tolvane_gui --run-esptool`: the same words give
// the same output on each stream and the same status.

#include <QProcess>
#include <QStandardPaths>
#include <QTest>

#include "sim/virtual_chip.h"

namespace {

// Upper bound for each child process, in milliseconds.
constexpr int RUN_TIME_LIMIT_MS = 60000;

struct Run {
    // Stays -1 unless the process exits normally within the time limit.
    int status = -1;
    QByteArray out;
    QByteArray err;
};

Run run(const QString& program, const QStringList& arguments) {
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    // Removed from the inherited environment so that both programs run without it.
    environment.remove("TOLVANE_WORKER_LOG");
    QProcess process;
    process.setProcessEnvironment(environment);
    process.start(program, arguments);
    Run result;
    // On a timeout or a crash the process is killed and the status keeps -1. Output is still
    // collected afterwards, so a failed comparison can show it.
    if (process.waitForFinished(RUN_TIME_LIMIT_MS) &&
        process.exitStatus() == QProcess::NormalExit) {
        result.status = process.exitCode();
    } else {
        process.kill();
        process.waitForFinished();
    }
    result.out = process.readAllStandardOutput();
    result.err = process.readAllStandardError();
    return result;
}

}  // namespace

class EsptoolEntryTest : public QObject {
    Q_OBJECT

  private slots:
    // Each row lists the words passed to both programs, the exit status expected of them, and the
    // text that the first non-empty stream must begin with.
    void same_as_the_worker_role_data() {
        QTest::addColumn<QStringList>("words");
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("start");  // of the output, or of the errors when none
        QTest::newRow("version") << QStringList{"version"} << 0
                                 << "esptool.py v4.11.0 (Tolvane bundled engine";
        QTest::newRow("no words") << QStringList{} << 1
                                  << "esptool.py v4.11.0 (Tolvane bundled engine";
        QTest::newRow("help") << QStringList{"write_flash", "--help"} << 0
                              << "usage: esptool write_flash [-h]";
        QTest::newRow("argument error")
            << QStringList{"--chip", "esp99", "chip_id"} << 2 << "usage: esptool [-h]";
        QTest::newRow("missing file") << QStringList{"write_flash", "0x1000", "/nonexistent.bin"}
                                      << 2 << "usage: esptool write_flash [-h]";
        QTest::newRow("command this engine does not run")
            << QStringList{"read_flash_status"} << 2 << "The read_flash_status command";
        QTest::newRow("chip_id on a simulated chip")
            << QStringList{"chip_id"} << 0 << "esptool.py v4.11.0 (Tolvane bundled";
        QTest::newRow("port that does not exist")
            << QStringList{"--port", "/dev/nonexistent-tolvane", "chip_id"} << 2
            << "esptool.py v4.11.0 (Tolvane bundled";
    }

    void same_as_the_worker_role() {
        QFETCH(QStringList, words);
        QFETCH(int, status);
        QFETCH(QString, start);
        std::unique_ptr<vchip::VirtualChip> chip;
        // Only the chip_id row runs against a simulated chip; the port row names a missing device
        // on purpose.
        if (words == QStringList{"chip_id"}) {
            vchip::Options options;
            options.chip = "esp32c3";
            chip = std::make_unique<vchip::VirtualChip>(options);
            chip->start();
            // Both runs reuse this chip; --after no_reset leaves it in a state where the second
            // run sees the same chip.
            words = QStringList{"--port", QString::fromStdString(chip->port_path()), "--after",
                                "no_reset"} +
                    words;
        }
        // The worker role runs first, then the standalone entry, with the same words against the
        // same chip.
        const Run worker = run(TOLVANE_GUI_PATH, QStringList{"--run-esptool"} + words);
        const Run entry = run(TOLVANE_ESPTOOL_PATH, words);

        QCOMPARE(entry.status, status);
        QCOMPARE(entry.status, worker.status);
        QCOMPARE(entry.out, worker.out);
        QCOMPARE(entry.err, worker.err);
        // Checks the output, or the error stream when the output is empty; on failure both streams
        // are shown.
        QVERIFY2((entry.out.isEmpty() ? entry.err : entry.out).startsWith(start.toUtf8()),
                 (entry.out + entry.err).constData());
    }

    // It starts as fast as the worker: the window's libraries are not even
    // loaded.
    void needs_no_widget_library() {
        // The check needs readelf; without it the test is skipped, not failed.
        const QString readelf = QStandardPaths::findExecutable("readelf");
        if (readelf.isEmpty()) {
            QSKIP("readelf is not installed");
        }
        const Run dynamic = run(readelf, {"--dynamic", TOLVANE_ESPTOOL_PATH});
        QCOMPARE(dynamic.status, 0);
        // Requires at least one NEEDED line, so the two absence checks below cannot pass on empty
        // or failed readelf output.
        QVERIFY2(dynamic.out.contains("(NEEDED)"), dynamic.out.constData());
        QVERIFY2(!dynamic.out.contains("libQt6Widgets"), dynamic.out.constData());
        QVERIFY2(!dynamic.out.contains("libQt6Gui"), dynamic.out.constData());
    }
};

// No QApplication is created, since the test drives only child processes.
QTEST_GUILESS_MAIN(EsptoolEntryTest)
#include "test_esptool_entry.moc"
