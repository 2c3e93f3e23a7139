// Auto-detect PlatformIO under a fake home folder.

#include <QCheckBox>
#include <QDir>
#include <QFile>
#include <QLineEdit>
#include <QPushButton>
#include <QStatusBar>
#include <QTest>

#include "support/window_fakes.h"

namespace {

// Creates the parent folders and an empty file; opening for writing is enough to make it exist.
void touch(const QString& path) {
    QVERIFY(QDir().mkpath(QFileInfo(path).absolutePath()));
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
}

}  // namespace

class AutodetectTest : public QObject {
    Q_OBJECT

    QTemporaryDir home_;
    // The real HOME, put back after each test so later tests and the process see it unchanged.
    QByteArray saved_home_;

    // Builds a path inside the fake home, where autodetect is made to look.
    QString in_home(const QString& relative) const { return home_.path() + "/" + relative; }

  private slots:
    // Runs before each test: empties the fake home so files touched by an earlier test cannot be
    // found, then points HOME at it.
    void init() {
        QVERIFY(home_.isValid());
        QDir(home_.path()).removeRecursively();
        QVERIFY(QDir().mkpath(home_.path()));
        saved_home_ = qgetenv("HOME");
        qputenv("HOME", home_.path().toUtf8());
    }

    void cleanup() { qputenv("HOME", saved_home_); }

    // Only the esptool script exists: the interpreter field stays empty, the script field and the
    // script checkbox are set.
    void only_the_script() {
        const QString script = in_home(".platformio/packages/tool-esptoolpy/esptool.py");
        touch(script);
        WindowFixture fixture;
        FlasherWindow& w = fixture.open();
        w.autodetect_btn->click();
        QVERIFY(w.esptool_python_edit->text().isEmpty());
        QCOMPARE(w.esptool_script_edit->text(), script);
        QVERIFY(w.use_script_cb->isChecked());
        QCOMPARE(w.status_bar->currentMessage(), "Auto-detect: esptool.py=" + script);
        // The tick's save already holds the path filled in before it.
        QCOMPARE(fixture.settings->value("esptool/script").toString(), script);
    }

    // Only an interpreter exists: it fills the interpreter field and the script checkbox stays
    // off.
    void only_an_interpreter() {
        const QString python = in_home(".platformio/penv/bin/python3");
        touch(python);
        WindowFixture fixture;
        FlasherWindow& w = fixture.open();
        w.autodetect_btn->click();
        QCOMPARE(w.esptool_python_edit->text(), python);
        QVERIFY(w.esptool_script_edit->text().isEmpty());
        QVERIFY(!w.use_script_cb->isChecked());
        QCOMPARE(w.status_bar->currentMessage(), "Auto-detect: python=" + python);
        // Filling a field is no finished edit: nothing stored yet.
        QVERIFY(!fixture.settings->contains("esptool/python"));
    }

    // Both python3 and python exist; the status line reports penv/bin/python. Fields the user
    // filled keep their text, yet finding a script still ticks the checkbox.
    void both_found_with_fields_already_filled() {
        touch(in_home(".platformio/penv/bin/python3"));
        touch(in_home(".platformio/penv/bin/python"));
        touch(in_home(".platformio/packages/tool-esptoolpy/esptool.py"));
        WindowFixture fixture;
        FlasherWindow& w = fixture.open();
        w.esptool_python_edit->setText("/opt/my/python");
        w.esptool_script_edit->setText("/opt/my/esptool.py");
        w.autodetect_btn->click();
        QCOMPARE(w.esptool_python_edit->text(), QString("/opt/my/python"));
        QCOMPARE(w.esptool_script_edit->text(), QString("/opt/my/esptool.py"));
        QVERIFY(w.use_script_cb->isChecked());
        QCOMPARE(w.status_bar->currentMessage(),
                 "Auto-detect: python=" + in_home(".platformio/penv/bin/python") +
                     ", esptool.py=" + in_home(".platformio/packages/tool-esptoolpy/esptool.py"));
    }

    // An empty home: only a status message, no field or checkbox changes.
    void nothing_found() {
        WindowFixture fixture;
        FlasherWindow& w = fixture.open();
        w.autodetect_btn->click();
        QCOMPARE(w.status_bar->currentMessage(),
                 QString("Auto-detect: no PlatformIO paths found."));
        QVERIFY(w.esptool_python_edit->text().isEmpty());
        QVERIFY(!w.use_script_cb->isChecked());
    }
};

QTEST_MAIN(AutodetectTest)
#include "test_autodetect.moc"
