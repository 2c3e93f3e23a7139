// The task runner driven by fake esptool programs: order of tasks, progress,
// failures, Stop, programs that cannot start, chip detection, the refused
// close and the live worker log.

#include <QComboBox>
#include <QProgressBar>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QStatusBar>
#include <QTest>

#include "fake_tool.h"
#include "support/window_fakes.h"

namespace {

// Upper bound in milliseconds for each QTRY wait on a fake run; it only limits how long a hung run
// takes to fail.
const int RUN_LIMIT_MS = 5000;

// The words every flash task starts with: the default chip and baud, and the port these tests
// expect the window to use.
const QStringList BASE = {"-m",     "esptool",      "--chip", "esp32",
                          "--port", "/dev/ttyUSB0", "--baud", "921600"};

// Writes 64 bytes into the fake tool's directory so the window has an existing image to plan; the
// path is returned even when the open fails.
QString write_image(const FakeTool& fake) {
    const QString path = fake.directory.filePath("app.bin");
    QFile file(path);
    if (file.open(QIODevice::WriteOnly)) {
        file.write(QByteArray(64, '\xa5'));
    }
    return path;
}

QStringList erase_words() {
    return BASE + QStringList{"erase_flash"};
}

// Builds the expected write_flash words: -z because compression is on by default, --verify only
// when asked for, flash mode, frequency and size all kept, and the address and image last, e.g.
// ("0x10000", image, true) ends with "keep 0x10000" and then the image path.
QStringList write_words(const QString& address, const QString& image, bool verify) {
    QStringList words = BASE + QStringList{"write_flash", "-z"};
    if (verify) {
        words << "--verify";
    }
    return words + QStringList{"--flash_mode", "keep", "--flash_freq", "keep",
                               "--flash_size", "keep", address,        image};
}

// The header the window logs before each task: the program path, then its words, each joined by
// one space.
QString running_line(const FakeTool& fake, const QStringList& words) {
    return "== Running: " + fake.path + " " + words.join(' ');
}

}  // namespace

class TaskRunnerTest : public QObject {
    Q_OBJECT

  private slots:
    // Erase and verify are on and preset 1 is chosen, so the plan is an erase followed by a
    // verified write at 0x10000.
    void flash_runs_erase_then_write_in_order() {
        FakeTool fake(by_command("echo erasing", "echo writing"));
        WindowFixture fixture;
        FlasherWindow& w = fixture.open();
        fake.use_in(w);
        const QString image = write_image(fake);
        w.file_edit->setText(image);
        w.erase_cb->setChecked(true);
        w.verify_cb->setChecked(true);
        w.preset_combo->setCurrentIndex(1);
        QSignalSpy messages(w.status_bar, &QStatusBar::messageChanged);

        // start_flash starts the first task and leaves the rest in _queue, so right after the call
        // the erase is running and only the write, with the fake's path in front, is waiting.
        w.start_flash();
        QCOMPARE(w._running_stage, QString("erase"));
        QCOMPARE(w._queue, QList<QStringList>(
                               {QStringList(fake.path) + write_words("0x10000", image, true)}));
        QVERIFY(!w.flash_btn->isEnabled());
        QTRY_VERIFY_WITH_TIMEOUT(window_idle(w), RUN_LIMIT_MS);

        QCOMPARE(fake.calls(),
                 QList<QStringList>({erase_words(), write_words("0x10000", image, true)}));
        // Each task adds a blank line, its Running header and then the tool's output, so two tasks
        // give two such blocks in order.
        QCOMPARE(w.log->toPlainText(), "\n" + running_line(fake, erase_words()) + "\nerasing\n\n" +
                                           running_line(fake, write_words("0x10000", image, true)) +
                                           "\nwriting\n");
        // Any empty status messages are dropped so that only the stage messages are compared, in
        // the order they were shown.
        QStringList shown;
        for (const QList<QVariant>& message : messages) {
            if (!message.at(0).toString().isEmpty()) {
                shown << message.at(0).toString();
            }
        }
        QCOMPARE(shown, QStringList({"Erasing...", "Flashing...", "Done."}));
        QVERIFY(w.flash_btn->isEnabled());
    }

    void progress_only_moves_forward() {
        // printf's \377 writes a byte that is not valid UTF-8, and the sleep separates the last
        // two lines in time from the earlier ones.
        FakeTool fake(by_command("echo 'Erasing 3 %'",
                                 "echo 'Writing (2%)'; echo 'block 1050%'; "
                                 "printf 'bad \\377 byte 999%%\\n'; sleep 0.1; "
                                 "echo 'Writing (30%)'; echo 'Writing (80 %)'"));
        WindowFixture fixture;
        FlasherWindow& w = fixture.open();
        fake.use_in(w);
        w.file_edit->setText(write_image(fake));
        w.erase_cb->setChecked(true);
        QSignalSpy values(w.progress, &QProgressBar::valueChanged);

        w.start_flash();
        QTRY_VERIFY_WITH_TIMEOUT(window_idle(w), RUN_LIMIT_MS);

        // 3 from the erase, raised to 5 when it ends; 2 is below; 1050 counts
        // by its last three digits; 999 is no percentage; 30 is below.
        QList<int> seen;
        for (const QList<QVariant>& value : values) {
            seen << value.at(0).toInt();
        }
        // QProgressBar emits valueChanged only when the value changes, so this list is the
        // sequence of accepted values, and the bar ends on the last one.
        QCOMPARE(seen, QList<int>({3, 5, 50, 80}));
        QCOMPARE(w.progress->value(), 80);
        // The invalid byte is expected to reach the log as U+FFFD, with the rest of its line kept.
        QVERIFY(w.log->toPlainText().contains(QString("bad ") + QChar(0xFFFD) + " byte"));
        QCOMPARE(w.status_bar->currentMessage(), QString("Done."));
    }

    // Two rows: a failing erase must stop before the write runs, and a failing write must keep the
    // progress it had reached.
    void failure_drops_the_rest_data() {
        QTest::addColumn<QString>("erase");
        QTest::addColumn<QString>("write");
        QTest::addColumn<int>("calls");
        QTest::addColumn<QString>("stage_message");
        QTest::addColumn<int>("progress");

        // The erase row expects one call, Erasing... left in the status bar and progress 0; the
        // write row expects two calls and the bar held at 40.
        QTest::newRow("erase fails") << "echo 'A fatal error occurred'; exit 1"
                                     << "echo writing" << 1 << "Erasing..." << 0;
        QTest::newRow("write fails") << "echo erased"
                                     << "echo 'Writing (40 %)'; exit 1" << 2 << "Flashing..." << 40;
    }
    void failure_drops_the_rest() {
        QFETCH(QString, erase);
        QFETCH(QString, write);
        QFETCH(int, calls);
        QFETCH(QString, stage_message);
        QFETCH(int, progress);
        FakeTool fake(by_command(erase, write));
        WindowFixture fixture;
        FlasherWindow& w = fixture.open();
        fake.use_in(w);
        w.file_edit->setText(write_image(fake));
        w.erase_cb->setChecked(true);

        w.start_flash();
        QTRY_VERIFY_WITH_TIMEOUT(window_idle(w), RUN_LIMIT_MS);

        QCOMPARE(fake.calls().size(), calls);
        QVERIFY(w._queue.isEmpty());
        // The failure line gives the exit code and the process exit status, normal here because
        // the script exits on its own.
        QVERIFY(w.log->toPlainText().endsWith("\n== Failed (exit_code=1, status=normal).\n"));
        QCOMPARE(w.status_bar->currentMessage(), stage_message);
        QCOMPARE(w.progress->value(), progress);
        // _running_stage keeps naming the stage that failed instead of being cleared: erase after
        // one call, flash after two.
        QCOMPARE(w._running_stage, QString(calls == 1 ? "erase" : "flash"));
        QVERIFY(w.flash_btn->isEnabled());
        QVERIFY(!w.stop_btn->isEnabled());
    }

    void stop_during_erase_ends_the_run() {
        // SIGTERM is ignored: only an immediate kill ends the erase.
        FakeTool fake(by_command("trap '' TERM; echo erasing; exec sleep 5", "echo writing"));
        WindowFixture fixture;
        FlasherWindow& w = fixture.open();
        fake.use_in(w);
        w.file_edit->setText(write_image(fake));
        w.erase_cb->setChecked(true);

        w.start_flash();
        // Stop is pressed only after the erase has printed, so the trap is already set and the
        // process is running.
        QTRY_VERIFY_WITH_TIMEOUT(w.log->toPlainText().contains("erasing"), RUN_LIMIT_MS);
        w.stop_btn->click();
        QTRY_VERIFY_WITH_TIMEOUT(window_idle(w), RUN_LIMIT_MS);

        QCOMPARE(fake.calls(), QList<QStringList>({erase_words()}));
        const QStringList lines = window_lines(w);
        // Four lines are expected: the header, Stopping, the process error reported for a killed
        // process, then a Failed line whose exit code is not fixed, hence the pattern.
        QCOMPARE(lines.size(), 4);
        QCOMPARE(lines.mid(0, 3), QStringList({running_line(fake, erase_words()), "== Stopping...",
                                               "== Process error: Crashed"}));
        QVERIFY2(QRegularExpression("^== Failed \\(exit_code=\\d+, status=crashed\\)\\.$")
                     .match(lines.at(3))
                     .hasMatch(),
                 qPrintable(lines.at(3)));
        QVERIFY(w.log->toPlainText().endsWith(lines.at(3) + "\n"));
        // The status keeps the stage that was interrupted; nothing replaces it after Stop.
        QCOMPARE(w.status_bar->currentMessage(), QString("Erasing..."));
        QVERIFY(w._queue.isEmpty());
        QVERIFY(w.flash_btn->isEnabled());
    }

    // Two ways to fail at start: a fake without execute permission reached through start_flash,
    // and a queue filled by hand whose first program does not exist.
    void program_that_cannot_start_data() {
        QTest::addColumn<bool>("through_request");
        QTest::newRow("not executable, through Flash") << true;
        QTest::newRow("missing program, queued") << false;
    }
    void program_that_cannot_start() {
        QFETCH(bool, through_request);
        // The fake exists but cannot be run, so no call is ever recorded.
        FakeTool fake("echo ran", /*executable=*/false);
        WindowFixture fixture;
        FlasherWindow& w = fixture.open();
        QString first_line;
        if (through_request) {
            fake.use_in(w);
            w.file_edit->setText(write_image(fake));
            w.erase_cb->setChecked(true);
            w.start_flash();
            first_line = running_line(fake, erase_words());
        } else {
            const QString missing = fake.directory.filePath("no-such-program");
            // The second task names the working fake, so a runner that went on after the failure
            // would record a call.
            w._queue = {{missing, "erase_flash"}, {fake.path, "write_flash"}};
            // Marks the window busy and starts the queue by hand, the same pair of calls the
            // worker-log tests use.
            w._set_running(true);
            w._run_next();
            first_line = "== Running: " + missing + " erase_flash";
        }
        QTRY_VERIFY_WITH_TIMEOUT(window_idle(w) && w.log->toPlainText().contains("Process error"),
                                 RUN_LIMIT_MS);
        QTest::qWait(50);  // room for any late signal that must not come

        // A start failure must end with the process error alone: no Failed line follows and no
        // stage message is left in the status bar.
        QCOMPARE(window_lines(w), QStringList({first_line, "== Process error: FailedToStart"}));
        QVERIFY(w.log->toPlainText().endsWith("\n== Process error: FailedToStart\n"));
        QVERIFY(w.status_bar->currentMessage().isEmpty());
        QVERIFY(w._queue.isEmpty());
        QVERIFY(fake.calls().isEmpty());
        QVERIFY(w.flash_btn->isEnabled());
        QVERIFY(!w.stop_btn->isEnabled());
    }

    // Each row gives the fake's chip_id output, the expected status message and the chip the combo
    // should show; esp32c6 is set before each run, so rows that keep it prove the combo was left
    // alone.
    void detection_result_data() {
        QTest::addColumn<QString>("output");
        QTest::addColumn<QString>("message");
        QTest::addColumn<QString>("chip");

        QTest::newRow("mapped") << "echo 'Detecting chip type... ESP32-S3'; "
                                   "echo 'Chip is ESP32-S3 (QFN56) (revision v0.2)'"
                                << "Detected ESP32-S3 -> set chip=esp32s3"
                                << "esp32s3";
        QTest::newRow("plain ESP32") << "echo 'Detecting chip type... ESP32'"
                                     << "Detected ESP32 -> set chip=esp32"
                                     << "esp32";
        QTest::newRow("ESP32-C2") << "echo 'Detecting chip type... ESP32-C2'"
                                  << "Detected ESP32-C2 -> set chip=esp32c2"
                                  << "esp32c2";
        // The name arrives after the dots in a separate write, and the later "Chip is" line must
        // not change the result.
        QTest::newRow("ESP8266, as esptool prints it")
            << "printf 'Detecting chip type...'; echo ' ESP8266'; echo 'Chip is ESP8266EX'"
            << "Detected ESP8266 -> set chip=esp8266"
            << "esp8266";
        // A family name with no mapping is reported but leaves the chip as it was.
        QTest::newRow("no mapping") << "echo 'Detecting chip type... ESP32-P4'"
                                    << "Detected ESP32-P4 (no mapping)"
                                    << "esp32c6";
        QTest::newRow("outside the family") << "echo 'Detecting chip type... RP2040'"
                                            << "Could not parse detected chip from output."
                                            << "esp32c6";
        // The first match is not a chip name; the later "Detecting chip type..." line decides.
        QTest::newRow("later match wins")
            << "echo 'Detecting chip type... Unsupported detection protocol, switching and "
               "trying again...'; echo 'Detecting chip type... ESP32-C3'"
            << "Detected ESP32-C3 -> set chip=esp32c3"
            << "esp32c3";
        // The sleep separates the name from its prefix, so detection must work on the output
        // gathered so far, not on each piece alone.
        QTest::newRow("name in a later chunk")
            << "printf 'Detecting chip type...'; sleep 0.2; echo ' ESP32-H2'"
            << "Detected ESP32-H2 -> set chip=esp32h2"
            << "esp32h2";
        // A failing chip_id run leaves the Detecting status and the chip unchanged, even though a
        // name was printed.
        QTest::newRow("esptool fails") << "echo 'Detecting chip type... ESP32-S3'; exit 2"
                                       << "Detecting chip..."
                                       << "esp32c6";
    }
    void detection_result() {
        QFETCH(QString, output);
        QFETCH(QString, message);
        QFETCH(QString, chip);
        // The erase and write scripts are empty; only the third, the chip_id output, is used here.
        FakeTool fake(by_command("", "", output));
        WindowFixture fixture;
        FlasherWindow& w = fixture.open();
        fake.use_in(w);
        w.chip_combo->setCurrentText("esp32c6");
        // An old detection line already in the log must not be taken as this run's result; the log
        // check below expects it to start with this run's header.
        w._append_log("from an earlier run: Detecting chip type... ESP32-C6\n");
        // Detection is expected to reset this 30 to 0 as soon as it starts.
        w.progress->setValue(30);

        w.detect_chip_from_port();
        QCOMPARE(w.progress->value(), 0);
        QVERIFY(!w.flash_btn->isEnabled());
        QTRY_VERIFY_WITH_TIMEOUT(window_idle(w), RUN_LIMIT_MS);

        // chip_id runs without --chip, unlike the flash words in BASE.
        const QStringList words = {"-m",     "esptool", "--port", "/dev/ttyUSB0",
                                   "--baud", "921600",  "chip_id"};
        QCOMPARE(fake.calls(), QList<QStringList>({words}));
        QVERIFY(w.log->toPlainText().startsWith("\n== Detecting chip: " + fake.path + " " +
                                                words.join(' ') + "\n"));
        QCOMPARE(w.status_bar->currentMessage(), message);
        QCOMPARE(w.chip_combo->currentText(), chip);
        // The chip shown is also the one stored under flash/chip, whether detection changed it or
        // not.
        QCOMPARE(fixture.settings->value("flash/chip").toString(), chip);
        const bool failed = message == "Detecting chip...";
        // A successful detection clears _running_stage; a failed one leaves it at detect.
        QCOMPARE(w._running_stage, QString(failed ? "detect" : ""));
        if (failed) {
            QVERIFY(w.log->toPlainText().endsWith("\n== Failed (exit_code=2, status=normal).\n"));
        }
        QVERIFY(w.detect_chip_btn->isEnabled());
    }

    // A long-running chip_id keeps the window busy while a close and a second detection are tried.
    void busy_window_refuses_close_and_second_detection() {
        FakeTool fake(by_command("", "", "exec sleep 5"));
        WindowFixture fixture;
        FlasherWindow& w = fixture.open();
        fake.use_in(w);
        // Showing the window makes isVisible meaningful, so a refused close can be told from an
        // accepted one.
        w.show();

        w.detect_chip_from_port();
        // Waiting for Running makes sure the process has started before the close is tried.
        QTRY_VERIFY_WITH_TIMEOUT(w._proc->state() == QProcess::Running, RUN_LIMIT_MS);
        const QString log_before = w.log->toPlainText();
        QVERIFY(!w.close());
        QVERIFY(w.isVisible());
        w.detect_chip_from_port();
        // Each refusal is expected to go through the prompts, a warning for the close and a notice
        // for the second detection, and to add nothing to the log.
        QCOMPARE(fixture.prompts->shown,
                 QStringList({"warn|Busy|Wait for the current task to finish, or use Stop before "
                              "closing.",
                              "inform|Busy|A task is already running."}));
        QCOMPARE(w.log->toPlainText(), log_before);

        w.stop();
        QTRY_VERIFY_WITH_TIMEOUT(window_idle(w), RUN_LIMIT_MS);
        const QString log_after_stop = w.log->toPlainText();
        w.stop();  // idle: nothing to stop
        QCOMPARE(w.log->toPlainText(), log_after_stop);
        // Once idle the close is accepted with no further prompt, and the fake was called only
        // once.
        QVERIFY(w.close());
        QVERIFY(!w.isVisible());
        QCOMPARE(fixture.prompts->shown.size(), 2);
        QCOMPARE(fake.calls().size(), 1);
    }

    // The worker appends to the file named by TOLVANE_WORKER_LOG instead of printing; the window
    // must read that file while the process lives, so the first line shows about a second before
    // the second is written.
    void worker_log_is_read_while_the_worker_runs() {
        FakeTool fake(
            "printf 'first \\377 line 10%%\\n' >> \"$TOLVANE_WORKER_LOG\"\n"
            "sleep 1\n"
            "echo 'second line 60%' >> \"$TOLVANE_WORKER_LOG\"\n");
        WindowFixture fixture;
        FlasherWindow& w = fixture.open();
        // --run-esptool marks a worker run; the queue is filled by hand without start_flash.
        const QStringList task = {fake.path, "--run-esptool", "write_flash"};
        w._queue = {task};
        w._set_running(true);
        w._run_next();

        QTRY_VERIFY_WITH_TIMEOUT(w.log->toPlainText().contains("first"), RUN_LIMIT_MS);
        QVERIFY(w._proc->state() != QProcess::NotRunning);
        // The second line must be absent while the first is shown, proving the log was read before
        // the worker exited.
        QVERIFY(!w.log->toPlainText().contains("second"));
        QCOMPARE(w.progress->value(), 10);
        QTRY_VERIFY_WITH_TIMEOUT(window_idle(w), RUN_LIMIT_MS);

        // The worker's lines follow the header as its output would, and the last percentage read,
        // 60, stays on the bar.
        QCOMPARE(w.log->toPlainText(), "\n== Running: " + task.join(' ') + "\nfirst " +
                                           QChar(0xFFFD) + " line 10%\nsecond line 60%\n");
        QCOMPARE(w.progress->value(), 60);
        QCOMPARE(w.status_bar->currentMessage(), QString("Done."));
    }

    // The log file is written directly and _poll_worker_log called by hand, so decoding is tested
    // without any process.
    void worker_log_bytes_decode_as_utf8_with_replacement() {
        WindowFixture fixture;
        FlasherWindow& w = fixture.open();
        QFile log(w._worker_log_path);
        QVERIFY(log.open(QIODevice::WriteOnly | QIODevice::Truncate));
        log.write("\xEF\xBB\xBFok \xFF 42 %\n");
        log.close();
        w._poll_worker_log();
        // A byte-order mark is text like any other; a bad byte is U+FFFD.
        QCOMPARE(w.log->toPlainText(), QChar(0xFEFF) + QString("ok ") + QChar(0xFFFD) + " 42 %\n");
        // "42 %" with a space before the sign still counts as a percentage.
        QCOMPARE(w.progress->value(), 42);
    }

    // Each write is flushed before the poll, so the bytes are in the file when it is read.
    void character_split_between_polls_stays_whole() {
        WindowFixture fixture;
        FlasherWindow& w = fixture.open();
        QFile log(w._worker_log_path);
        QVERIFY(log.open(QIODevice::WriteOnly | QIODevice::Append));
        const auto write_and_poll = [&](const QByteArray& bytes) {
            log.write(bytes);
            log.flush();
            w._poll_worker_log();
        };
        // This chunk ends on the lead byte of a two-byte UTF-8 character; it must be held back,
        // not shown as U+FFFD.
        write_and_poll("/home/j\xC3");
        QCOMPARE(w.log->toPlainText(), QString("/home/j"));
        // The continuation byte completes the held character, so the word appears whole.
        write_and_poll("\xBCrgen\n");
        QCOMPARE(w.log->toPlainText(), QString::fromUtf8("/home/j\xC3\xBCrgen\n"));
        // A run that ends inside a character shows what it sent.
        write_and_poll("\xE2\x82");
        // These two bytes start a three-byte character that never completes; _flush_output must
        // turn them into one U+FFFD.
        w._flush_output();
        QCOMPARE(w.log->toPlainText(), QString::fromUtf8("/home/j\xC3\xBCrgen\n") + QChar(0xFFFD));
    }

    // A temporary log removed by a cleaner and replaced by a link to another
    // file: the window starts a new log and the other file stays as it was.
    void replaced_worker_log_is_not_written_through() {
        FakeTool fake("echo 'worker line' >> \"$TOLVANE_WORKER_LOG\"\n");
        WindowFixture fixture;
        FlasherWindow& w = fixture.open();
        const QString first_log = w._worker_log_path;
        const QString precious = fake.directory.filePath("precious.txt");
        QFile file(precious);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write("keep me\n");
        file.close();
        // The window's current log is removed and a symbolic link to precious.txt is put in its
        // place before the worker starts.
        QVERIFY(QFile::remove(first_log));
        QVERIFY(QFile::link(precious, first_log));
        // The guard removes the link even when a check returns early.
        const auto remove_link = qScopeGuard([&] { QFile::remove(first_log); });

        w._queue = {{fake.path, "--run-esptool", "write_flash"}};
        w._set_running(true);
        w._run_next();
        QTRY_VERIFY_WITH_TIMEOUT(window_idle(w), RUN_LIMIT_MS);

        // A new log path shows the replaced name was not reused; the worker's line still reaches
        // the window, and precious.txt keeps its bytes.
        QVERIFY(w._worker_log_path != first_log);
        QVERIFY(w.log->toPlainText().endsWith("\nworker line\n"));
        QVERIFY(file.open(QIODevice::ReadOnly));
        QCOMPARE(file.readAll(), QByteArray("keep me\n"));
    }

    void worker_log_is_read_once() {
        // The second worker writes less than the first: a log that was not
        // emptied, or an offset that was not reset, shows up here.
        FakeTool fake(
            "case \"$*\" in\n"
            "'--run-esptool one') echo 'old worker line, the longer one' >> "
            "\"$TOLVANE_WORKER_LOG\" ;;\n"
            "'--run-esptool two') echo 'new' >> \"$TOLVANE_WORKER_LOG\" ;;\n"
            "external) echo 'external' ;;\n"
            "esac\n");
        WindowFixture fixture;
        FlasherWindow& w = fixture.open();
        // Worker, external program, then a shorter worker in one queue: the external task's output
        // comes from the process, the workers' lines from the log file.
        w._queue = {{fake.path, "--run-esptool", "one"},
                    {fake.path, "external"},
                    {fake.path, "--run-esptool", "two"}};
        w._set_running(true);
        w._run_next();
        QTRY_VERIFY_WITH_TIMEOUT(window_idle(w), RUN_LIMIT_MS);

        QCOMPARE(fake.calls().size(), 3);
        // Each worker line appears exactly once, and the second worker shows only "new" with no
        // tail of the longer first line.
        QCOMPARE(w.log->toPlainText(), "\n== Running: " + fake.path +
                                           " --run-esptool one\nold worker line, the longer one\n"
                                           "\n== Running: " +
                                           fake.path + " external\nexternal\n\n== Running: " +
                                           fake.path + " --run-esptool two\nnew\n");
    }

    // An inherited TOLVANE_WORKER_LOG is set first; the guard unsets it afterwards so later tests
    // do not see it.
    void worker_log_variable_only_for_worker_runs() {
        qputenv("TOLVANE_WORKER_LOG", "/nonexistent/inherited.log");
        const auto restore = qScopeGuard([] { qunsetenv("TOLVANE_WORKER_LOG"); });
        // ${TOLVANE_WORKER_LOG-unset} prints unset only when the variable is absent, so an emptied
        // value would not pass.
        FakeTool fake("echo \"$1 log=${TOLVANE_WORKER_LOG-unset}\"\n");
        WindowFixture fixture;
        FlasherWindow& w = fixture.open();
        w._queue = {{fake.path, "external"}, {fake.path, "--run-esptool"}};
        w._set_running(true);
        w._run_next();
        QTRY_VERIFY_WITH_TIMEOUT(window_idle(w), RUN_LIMIT_MS);

        // The external program must not inherit the variable, and the worker must get the window's
        // own log path instead of the inherited one.
        QVERIFY(w.log->toPlainText().contains("\nexternal log=unset\n"));
        QVERIFY(w.log->toPlainText().contains("\n--run-esptool log=" + w._worker_log_path + "\n"));
    }
};

QTEST_MAIN(TaskRunnerTest)
#include "test_task_runner.moc"
