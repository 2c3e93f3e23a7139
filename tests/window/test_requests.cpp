// The Flash and Detect chip requests: the form checks, the confirmation and
// the firmware path as esptool receives it.

#include <QComboBox>
#include <QDir>
#include <QProgressBar>
#include <QTest>

#include "fake_tool.h"
#include "support/window_fakes.h"

namespace {

// Upper bound for each QTRY wait on a run to finish.
const int RUN_LIMIT_MS = 5000;
// The log text and progress value of an earlier run. A refused request must leave both as they
// are.
const QString PREVIOUS_LOG = "previous run\n";
const int PREVIOUS_PROGRESS = 42;

// Creates a small file; if it cannot be opened, the tests that use it will see it as missing.
void touch(const QString& path) {
    QFile file(path);
    if (file.open(QIODevice::WriteOnly)) {
        file.write("image");
    }
}

}  // namespace

class RequestsTest : public QObject {
    Q_OBJECT

    // Firmware files; the working directory is its "sub" folder while a
    // test runs, so relative paths can be tried.
    QTemporaryDir files;
    QString saved_working_directory;

    // Replaces every {dir} with the temporary folder. The argument is taken by value, so the
    // caller's string is unchanged.
    QString in_files(QString text) const { return text.replace("{dir}", files.path()); }

    // A window whose log and progress bar show an earlier run.
    static FlasherWindow& open_after_a_run(WindowFixture& fixture) {
        FlasherWindow& w = fixture.open();
        w._append_log(PREVIOUS_LOG);
        w.progress->setValue(PREVIOUS_PROGRESS);
        return w;
    }

    // A refused or unconfirmed request must leave the log, progress, queue and process untouched,
    // with Flash still clickable.
    static void verify_nothing_changed(const FlasherWindow& w) {
        QCOMPARE(w.log->toPlainText(), PREVIOUS_LOG);
        QCOMPARE(w.progress->value(), PREVIOUS_PROGRESS);
        QVERIFY(w._queue.isEmpty());
        QCOMPARE(w._proc->state(), QProcess::NotRunning);
        QVERIFY(w.flash_btn->isEnabled());
    }

  private slots:
    void initTestCase() {
        QVERIFY(files.isValid());
        QVERIFY(QDir(files.path()).mkpath("sub"));
        // A folder with a firmware-like name, to check that the name alone does not pass.
        QVERIFY(QDir(files.path()).mkpath("dir.bin"));
        // Names with a space, a tab, a leading dash, and one that reads like an esptool option.
        for (const char* name :
             {"app.bin", "my app.bin", "tab\tname.bin", "sub/-app.bin", "sub/--erase-all"}) {
            touch(files.filePath(name));
        }
        // sub/link/.. is deep/, not sub/: only deep/ holds deep.bin.
        QVERIFY(QDir(files.path()).mkpath("deep/inner"));
        touch(files.filePath("deep/deep.bin"));
        QVERIFY(QFile::link(files.filePath("deep/inner"), files.filePath("sub/link")));
        // Saved before init changes the working directory, so cleanup can restore it after each
        // test.
        saved_working_directory = QDir::currentPath();
    }
    // Every test function runs inside sub, so relative paths such as "../app.bin" and "link/.."
    // resolve from there.
    void init() { QVERIFY(QDir::setCurrent(files.filePath("sub"))); }
    void cleanup() { QDir::setCurrent(saved_working_directory); }

    void refused_requests_data() {
        QTest::addColumn<QString>("ports");
        QTest::addColumn<QString>("firmware");
        QTest::addColumn<QString>("address");
        QTest::addColumn<bool>("detect");
        QTest::addColumn<QString>("prompt");

        // In the ports column, "none" empties the port list, "unsupported" marks serial support as
        // missing, "adding" selects the add item, and "one" keeps the default port.
        const QString port = "warn|Port|Select a valid serial port.";
        const QString firmware = "warn|Firmware|Select a valid .bin firmware file.";
        const QString address = "warn|Address|Flash address must be hex like 0x0 or 0x10000.";
        const QString image = "{dir}/app.bin";
        QTest::newRow("no port") << "none" << image << "0x10" << false << port;
        QTest::newRow("serial support missing")
            << "unsupported" << image << "0x10" << false << port;
        QTest::newRow("detect, no port")
            << "none" << image << "0x10" << true << "warn|Port|Select a valid serial port first.";
        // The add-network-port item does not count as a valid serial port.
        QTest::newRow("add-network-port item") << "adding" << image << "0x10" << false << port;
        QTest::newRow("detect, serial support missing")
            << "unsupported" << image << "0x10" << true
            << "warn|Port|Select a valid serial port first.";
        QTest::newRow("empty firmware field") << "one"
                                              << ""
                                              << "0x10" << false << firmware;
        QTest::newRow("missing file") << "one"
                                      << "{dir}/missing.bin"
                                      << "0x10" << false << firmware;
        QTest::newRow("directory") << "one"
                                   << "{dir}/dir.bin"
                                   << "0x10" << false << firmware;
        // The quotes are removed before the check, so a quoted directory is still refused.
        QTest::newRow("quoted directory") << "one"
                                          << "\"{dir}/dir.bin\""
                                          << "0x10" << false << firmware;
        // Only a lower-case "0x" followed by hex digits with no spaces is accepted.
        QTest::newRow("unfinished address") << "one" << image << "0x" << false << address;
        QTest::newRow("upper-case X") << "one" << image << "0X10" << false << address;
        QTest::newRow("no 0x prefix") << "one" << image << "10000" << false << address;
        QTest::newRow("not hex") << "one" << image << "0x1g" << false << address;
        QTest::newRow("space inside") << "one" << image << "0x 10" << false << address;
    }
    void refused_requests() {
        QFETCH(QString, ports);
        QFETCH(QString, firmware);
        QFETCH(QString, address);
        QFETCH(bool, detect);
        QFETCH(QString, prompt);
        WindowFixture fixture;
        if (ports == "none") {
            fixture.ports->entries.clear();
        }
        fixture.ports->is_available = ports != "unsupported";
        // An address stored under "Custom address" reaches the field
        // without passing its validator.
        fixture.settings->setValue("flash/preset_idx", 2);
        fixture.settings->setValue("flash/address", address);
        // Answering No would stop the run at confirmation. Yet only the warning may appear, which
        // shows the request was refused before any confirmation.
        fixture.prompts->answer_yes = false;
        FlasherWindow& w = open_after_a_run(fixture);
        QCOMPARE(w.addr_edit->text(), address);
        w.file_edit->setText(in_files(firmware));
        if (ports == "adding") {
            // Selected without the dialog, as the keyboard can.
            w.port_combo->setCurrentIndex(w.port_combo->count() - 1);
        }

        if (detect) {
            w.detect_chip_from_port();
        } else {
            w.start_flash();
        }

        // Each row has one bad field, and the only prompt must be its warning, with no
        // confirmation after it.
        QCOMPARE(fixture.prompts->shown, QStringList({prompt}));
        verify_nothing_changed(w);
    }

    void confirmation_text_data() {
        QTest::addColumn<bool>("erase");
        QTest::addColumn<QString>("text");
        QTest::newRow("write only") << false
                                    << "Write app.bin to /dev/ttyUSB0 at 0x10000?\n"
                                       "This replaces existing firmware. Confirm the chip and "
                                       "image address are correct.";
        QTest::newRow("erase first")
            << true
            << "Write app.bin to /dev/ttyUSB0 at 0x10000?\n"
               "ALL flash contents and saved settings will be erased first.\n"
               "This replaces existing firmware. Confirm the chip and image address are correct.";
    }
    // Preset 1 gives the address 0x10000 shown in the text. The quoted, padded field must appear
    // as just "app.bin". Answering No means the fake is never called.
    void confirmation_text() {
        QFETCH(bool, erase);
        QFETCH(QString, text);
        FakeTool fake("exit 0");
        WindowFixture fixture;
        fixture.prompts->answer_yes = false;
        FlasherWindow& w = open_after_a_run(fixture);
        fake.use_in(w);
        w.file_edit->setText(in_files("  \"{dir}/app.bin\"  "));
        w.preset_combo->setCurrentIndex(1);
        w.erase_cb->setChecked(erase);

        w.start_flash();

        QCOMPARE(fixture.prompts->shown, QStringList({"confirm|Confirm firmware flash|" + text}));
        verify_nothing_changed(w);
        QVERIFY(fake.calls().isEmpty());
    }

    void firmware_path_as_passed_data() {
        QTest::addColumn<QString>("field");
        QTest::addColumn<QString>("passed");
        QTest::addColumn<QString>("shown");

        // `passed` is the argument esptool receives; `shown` is how the "== Running:" line prints
        // it, quoted when it contains whitespace.
        QTest::newRow("quoted and padded") << "  \"{dir}/app.bin\"  "
                                           << "{dir}/app.bin"
                                           << "{dir}/app.bin";
        QTest::newRow("space in the name") << "{dir}/my app.bin"
                                           << "{dir}/my app.bin"
                                           << "\"{dir}/my app.bin\"";
        QTest::newRow("quoted, space in the name") << "\"{dir}/my app.bin\""
                                                   << "{dir}/my app.bin"
                                                   << "\"{dir}/my app.bin\"";
        QTest::newRow("tab in the name") << "{dir}/tab\tname.bin"
                                         << "{dir}/tab\tname.bin"
                                         << "\"{dir}/tab\tname.bin\"";
        // A name starting with '-' gets "./" in front, so esptool reads it as a file and not an
        // option.
        QTest::newRow("leading dash") << "-app.bin"
                                      << "./-app.bin"
                                      << "./-app.bin";
        QTest::newRow("reads like an option") << "--erase-all"
                                              << "./--erase-all"
                                              << "./--erase-all";
        QTest::newRow("dot prefix given") << "./-app.bin"
                                          << "./-app.bin"
                                          << "./-app.bin";
        // Empty and "." parts are removed, giving a clean absolute path.
        QTest::newRow("redundant parts") << "{dir}//sub/./-app.bin"
                                         << "{dir}/sub/-app.bin"
                                         << "{dir}/sub/-app.bin";
        // Paths with ".." are passed as typed rather than normalised.
        QTest::newRow("parent folder") << "../app.bin"
                                       << "../app.bin"
                                       << "../app.bin";
        QTest::newRow("parent folder behind a link") << "link/../deep.bin"
                                                     << "link/../deep.bin"
                                                     << "link/../deep.bin";
        QTest::newRow("parent folder, space") << "../my app.bin"
                                              << "../my app.bin"
                                              << "\"../my app.bin\"";
    }
    void firmware_path_as_passed() {
        QFETCH(QString, field);
        QFETCH(QString, passed);
        QFETCH(QString, shown);
        FakeTool fake("exit 0");
        WindowFixture fixture;
        FlasherWindow& w = fixture.open();
        fake.use_in(w);
        w.file_edit->setText(in_files(field));

        w.start_flash();
        QTRY_VERIFY_WITH_TIMEOUT(window_idle(w), RUN_LIMIT_MS);

        const QList<QStringList> calls = fake.calls();
        QCOMPARE(calls.size(), 1);
        // Dropping "link/.." names another file than the one that was checked.
        QCOMPARE(calls.at(0).mid(calls.at(0).size() - 2), QStringList({"0x0", in_files(passed)}));
        // The first log line repeats the whole command, with the path written as `shown`.
        QCOMPARE(window_lines(w).value(0), "== Running: " + fake.path +
                                               " -m esptool --chip esp32 --port /dev/ttyUSB0 "
                                               "--baud 921600 write_flash -z --flash_mode keep "
                                               "--flash_freq keep --flash_size keep 0x0 " +
                                               in_files(shown));
    }
};

QTEST_MAIN(RequestsTest)
#include "test_requests.moc"
