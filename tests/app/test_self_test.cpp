// The self-test starts this very executable as its worker, so the test
// binary doubles as a fake worker whose behaviour the test picks.

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTest>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "app/self_test.h"

namespace {

// TOLVANE_FAKE_WORKER picks the outcome: "no-log" writes no log, "old" writes version 4.10.0, any
// other mode writes 4.11.0, and only "fails" exits with 2. The log goes to the path in
// TOLVANE_WORKER_LOG, replacing any earlier content.
int fake_worker() {
    const QByteArray mode = qgetenv("TOLVANE_FAKE_WORKER");
    const QString log_path = qEnvironmentVariable("TOLVANE_WORKER_LOG");
    QFile log(log_path);
    if (mode != "no-log" && log.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
        log.write(mode == "old" ? "esptool.py v4.10.0\n4.10.0\n" : "esptool.py v4.11.0\n4.11.0\n");
    }
    return mode == "fails" ? 2 : 0;
}

// The marker sits in the folder of the running executable, found through /proc/self/exe.
QString marker_path() {
    return QDir(QFileInfo("/proc/self/exe").canonicalPath()).filePath("self-test-ok.txt");
}

}  // namespace

class SelfTestTest : public QObject {
    Q_OBJECT

  private slots:
    void outcome_data() {
        QTest::addColumn<QByteArray>("mode");
        QTest::addColumn<int>("status");
        QTest::newRow("passes") << QByteArray("ok") << 0;
        QTest::newRow("version lacks 4.11") << QByteArray("old") << 1;
        QTest::newRow("worker fails") << QByteArray("fails") << 1;
        QTest::newRow("no log written") << QByteArray("no-log") << 1;
    }

    void outcome() {
        QFETCH(QByteArray, mode);
        QFETCH(int, status);
        // Removed first so that its existence afterwards comes from this row's run alone.
        QFile::remove(marker_path());
        // Set in this process so the fake worker, started as a child, inherits it.
        qputenv("TOLVANE_FAKE_WORKER", mode);
        QCOMPARE(run_self_test(), status);

        QFile marker(marker_path());
        // The marker exists only on success, and then it holds the worker's log text.
        QCOMPARE(marker.exists(), status == 0);
        if (status == 0) {
            QVERIFY(marker.open(QIODevice::ReadOnly));
            QCOMPARE(marker.readAll(), QByteArray("esptool.py v4.11.0\n4.11.0\n"));
        }
    }

    // An earlier, longer marker must be replaced whole: had it been written over without
    // truncation, its tail would remain and the comparison would fail.
    void replaces_an_earlier_marker() {
        QFile old(marker_path());
        QVERIFY(old.open(QIODevice::WriteOnly));
        old.write("an earlier and much longer run's text\n");
        old.close();
        qputenv("TOLVANE_FAKE_WORKER", "ok");
        QCOMPARE(run_self_test(), 0);
        QVERIFY(old.open(QIODevice::ReadOnly));
        QCOMPARE(old.readAll(), QByteArray("esptool.py v4.11.0\n4.11.0\n"));
    }
};

// Started as --run-esptool by the self-test, the binary acts as the fake worker; otherwise it runs
// the tests.
int main(int argc, char* argv[]) {
    if (argc > 1 && std::strcmp(argv[1], "--run-esptool") == 0) {
        return fake_worker();
    }
    SelfTestTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "test_self_test.moc"
