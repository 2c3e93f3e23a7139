// The board's output pane driven by a stand-in esptool whose `monitor`
// prints and then waits to be stopped: Stop, a Flash and Reset board end
// it, a ticked box starts it after a write, and the pane stays bounded.

#include <QComboBox>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>

#include "fake_tool.h"
#include "support/test_elf.h"
#include "support/window_fakes.h"
#include "window/monitor_pane.h"

namespace {

// Upper bound for each QTRY wait, so a pane or fake that never shows the expected text fails after
// ten seconds instead of hanging the run.
const int RUN_LIMIT_MS = 10000;

// Builds the shell body for the FakeTool. The case matches the whole argument list padded with
// spaces, so " monitor " only matches monitor as a separate word. A monitor call prints `output`
// and then execs sleep 60, so it stays running until the window stops it. A write_flash call runs
// `write` and ends; by default it prints "writing" and exits 0.
QString monitor_then(const QString& output, const QString& write = "echo writing") {
    return QStringLiteral(
               "case \" $* \" in\n"
               "*\" monitor \"*) %1; exec sleep 60 ;;\n"
               "*\" write_flash \"*) %2 ;;\n"
               "esac\n")
        .arg(output, write);
}

// Expected argument list for a monitor call as the fake records it. That is seven words by
// default, and eight when "--reset" is appended after "monitor" for the Reset board restart; the
// reset test prints these counts as "run 7" and "run 8".
QStringList monitor_words(const QString& baud, bool reset = false) {
    QStringList words = {"-m", "esptool", "--port", "/dev/ttyUSB0", "--baud", baud, "monitor"};
    if (reset) {
        words << "--reset";
    }
    return words;
}

bool monitoring(const FlasherWindow& window) {
    return window.monitor_pane->running();
}

// Writes 64 bytes of 0xA5 as app.bin in the fake's directory. It returns the path whether or not
// the file could be opened, so any failure surfaces in the test that uses the image.
QString write_image(const FakeTool& fake) {
    const QString path = fake.directory.filePath("app.bin");
    QFile file(path);
    if (file.open(QIODevice::WriteOnly)) {
        file.write(QByteArray(64, '\xa5'));
    }
    return path;
}

}  // namespace

class MonitorTest : public QObject {
    Q_OBJECT

  private slots:
    // The pane by itself: it runs what it is given until told to stop, and
    // its buttons ask rather than start.
    void pane_runs_its_command_until_stopped() {
        MonitorPane pane;
        QSignalSpy asked(&pane, &MonitorPane::start_requested);
        // Clicking Reset board only emits start_requested; the pane starts nothing by itself.
        pane.reset_board_btn->click();
        QCOMPARE(asked.size(), 1);
        // The signal's first argument is true for Reset board, which the window reads as "restart
        // with a reset".
        QCOMPARE(asked.at(0).at(0).toBool(), true);
        QVERIFY(!pane.running());  // the window decides what runs

        // The first list is the program to run and the second argument is the text for the header.
        // The view must begin with "== Monitor: shown words" rather than with the program's words.
        pane.start({"/bin/sh", "-c", "echo 'boot: hi'; exec sleep 60"}, "shown words");
        QTRY_VERIFY_WITH_TIMEOUT(pane.monitor_view->toPlainText().contains("boot: hi\n"),
                                 RUN_LIMIT_MS);
        QVERIFY(pane.monitor_view->toPlainText().startsWith("\n== Monitor: shown words\n"));
        QVERIFY(pane.running());
        // set_run_active(true) marks another run as holding the port, so both start buttons must
        // turn off even while the monitor itself runs.
        pane.set_run_active(true);
        QVERIFY(!pane.monitor_btn->isEnabled());
        QVERIFY(!pane.reset_board_btn->isEnabled());

        // stop() returns with the process already ended: running() is false right away, with no
        // QTRY wait.
        pane.stop();
        QVERIFY(!pane.running());
        QVERIFY(pane.monitor_view->toPlainText().endsWith("\n== Monitor stopped.\n"));
        QVERIFY(!pane.monitor_btn->isEnabled());  // the run still holds the port
        // Only once the run lets go of the port does Monitor become clickable again.
        pane.set_run_active(false);
        QVERIFY(pane.monitor_btn->isEnabled());
    }

    void pane_says_when_its_command_cannot_start() {
        MonitorPane pane;
        // A program that does not exist makes the start fail. The pane must report this in the
        // view and fall back to idle, with Monitor enabled and Stop disabled.
        pane.start({"/nonexistent/esptool", "monitor"}, "x");
        QTRY_VERIFY_WITH_TIMEOUT(
            pane.monitor_view->toPlainText().contains("\n== The monitor could not start: "),
            RUN_LIMIT_MS);
        QVERIFY(!pane.running());
        QVERIFY(pane.monitor_btn->isEnabled());
        QVERIFY(!pane.monitor_stop_btn->isEnabled());
    }

    // A crash line the read cuts in two is decoded once, whole; an address
    // the ELF has no code at is left as it is.
    void pane_decodes_crash_lines_with_the_elf() {
        // Maps names in the test ELF to their addresses; the expected decoded lines below are
        // built from these values.
        const auto symbol = test_elf::symbols("esp32_app");
        const quint32 app_main = symbol.at("app_main");
        const quint32 in_ram = symbol.at("count_in_ram");
        constexpr quint32 outside = 0x40000400;  // the ROM's
        // Three PC:SP pairs, each PC zero-padded to eight hex digits, in the order app_main, ROM,
        // count_in_ram.
        const QString line = QString("Backtrace: 0x%1:0x3ffb0f00 0x%2:0x3ffb0f20 0x%3:0x3ffb0f40")
                                 .arg(app_main, 8, 16, QChar('0'))
                                 .arg(outside, 8, 16, QChar('0'))
                                 .arg(in_ram, 8, 16, QChar('0'));
        // The cut falls three characters into the middle address's hex, so the first printf ends
        // mid-address and the line reaches the pane in two pieces.
        const qsizetype cut = line.indexOf(QString::number(outside, 16)) + 3;
        MonitorPane pane;
        pane.set_elf(test_elf::path("esp32_app"));
        // The half-second sleep separates the two halves into different reads. The second half
        // ends in \r\n, yet the raw line must be found whole with no trailing \r.
        pane.start({"/bin/sh", "-c",
                    QString("printf '%1'; sleep 0.5; printf '%2\r\n'; echo after; exec sleep 60")
                        .arg(line.left(cut), line.mid(cut))},
                   "x");
        QTRY_VERIFY_WITH_TIMEOUT(pane.monitor_view->toPlainText().contains("after\n"),
                                 RUN_LIMIT_MS);
        pane.stop();
        // Each view line is one list entry. The raw line must be followed directly by the decoded
        // app_main line, then the count_in_ram line, then "after".
        const QStringList shown = pane.monitor_view->toPlainText().split('\n');
        const qsizetype at = shown.indexOf(line);
        QVERIFY2(at > 0, qPrintable(shown.join('\n')));
        QVERIFY2(test_elf::is_decoded_line(shown.value(at + 1), app_main, "app_main"),
                 qPrintable(shown.value(at + 1)));
        QVERIFY2(test_elf::is_decoded_line(shown.value(at + 2), in_ram, "count_in_ram"),
                 qPrintable(shown.value(at + 2)));
        QCOMPARE(shown.value(at + 3), "after");
        // Exactly one decoded app_main line shows the line was decoded once and not per piece. The
        // ROM address gets no decoded line at all.
        QCOMPARE(shown.filter(QString::number(app_main, 16) + ": ").size(), 1);
        QCOMPARE(shown.filter(QString::number(outside, 16) + ": ").size(), 0);
    }

    void pane_shows_the_output_when_the_elf_cannot_be_read() {
        MonitorPane pane;
        // An ELF path that cannot be read must not hide the output. The raw backtrace still
        // appears, and a note names the path.
        pane.set_elf("/nonexistent/app.elf");
        pane.start({"/bin/sh", "-c", "echo 'Backtrace: 0x400d0020:0x3ffb0f00'; exec sleep 60"},
                   "x");
        QTRY_VERIFY_WITH_TIMEOUT(
            pane.monitor_view->toPlainText().contains("Backtrace: 0x400d0020:0x3ffb0f00\n"),
            RUN_LIMIT_MS);
        pane.stop();
        QVERIFY2(
            pane.monitor_view->toPlainText().contains("== Crash reports are shown undecoded: ") &&
                pane.monitor_view->toPlainText().contains("/nonexistent/app.elf"),
            qPrintable(pane.monitor_view->toPlainText()));
    }

    void shows_the_boards_output_until_stopped() {
        // The two printf calls split the UTF-8 bytes of "é" (\303 and \251) across separate
        // writes. The pane has to join them and show "café".
        FakeTool fake(monitor_then("echo 'boot: hello'; printf 'caf\\303'; printf '\\251\\n'"));
        WindowFixture fixture;
        FlasherWindow& w = fixture.open();
        fake.use_in(w);

        // Started through the window, which must call the fake with the default monitor baud of
        // 115200, as the calls check below confirms.
        w.monitor_pane->monitor_btn->click();
        QTRY_VERIFY_WITH_TIMEOUT(
            w.monitor_pane->monitor_view->toPlainText().contains("boot: hello\ncafé\n"),
            RUN_LIMIT_MS);
        QVERIFY(monitoring(w));
        QVERIFY(!w.monitor_pane->monitor_btn->isEnabled());
        QVERIFY(w.flash_btn->isEnabled());  // the form stays usable

        w.monitor_pane->monitor_stop_btn->click();
        QVERIFY(!monitoring(w));
        QVERIFY(w.monitor_pane->monitor_view->toPlainText().endsWith("\n== Monitor stopped.\n"));
        QVERIFY(w.monitor_pane->monitor_btn->isEnabled());
        QVERIFY(!w.monitor_pane->monitor_stop_btn->isEnabled());
        // A single recorded call shows that stopping does not launch anything else.
        QCOMPARE(fake.calls(), QList<QStringList>({monitor_words("115200")}));
        QVERIFY(w.log->toPlainText().isEmpty());  // the run log is not the board's output
    }

    void flash_ends_the_monitor_first_data() {
        QTest::addColumn<bool>("monitor_after");
        QTest::newRow("box unticked") << false;
        QTest::newRow("box ticked: shown again after the write") << true;
    }

    // The monitor is running when Flash is clicked. The window must end it before write_flash
    // starts. When the box is ticked, a third call restarts the monitor once the write succeeds.
    void flash_ends_the_monitor_first() {
        QFETCH(bool, monitor_after);
        FakeTool fake(monitor_then("echo booted"));
        WindowFixture fixture;
        FlasherWindow& w = fixture.open();
        fake.use_in(w);
        w.file_edit->setText(write_image(fake));
        w.monitor_pane->monitor_after_flash_cb->setChecked(monitor_after);
        w.monitor_pane->monitor_btn->click();
        QTRY_VERIFY_WITH_TIMEOUT(w.monitor_pane->monitor_view->toPlainText().contains("booted"),
                                 RUN_LIMIT_MS);

        w.flash_btn->click();
        QVERIFY(!monitoring(w));  // ended before the write started, not after
        QTRY_VERIFY_WITH_TIMEOUT(window_idle(w), RUN_LIMIT_MS);
        QVERIFY(w.log->toPlainText().contains("writing"));

        // The write uses the form defaults: chip esp32, baud 921600 (not the monitor's 115200),
        // and address 0x0 with flash settings kept.
        QList<QStringList> expected = {monitor_words("115200")};
        expected << QStringList({"-m", "esptool", "--chip", "esp32", "--port", "/dev/ttyUSB0",
                                 "--baud", "921600", "write_flash", "-z", "--flash_mode", "keep",
                                 "--flash_freq", "keep", "--flash_size", "keep", "0x0",
                                 fake.directory.filePath("app.bin")});
        if (monitor_after) {
            // Waits for the monitor to be running and for its call to be recorded, since the
            // restart only begins after the write ends.
            QTRY_VERIFY_WITH_TIMEOUT(monitoring(w) && fake.calls().size() == 3, RUN_LIMIT_MS);
            expected << monitor_words("115200");
        }
        QCOMPARE(monitoring(w), monitor_after);
        QCOMPARE(fake.calls(), expected);
    }

    void failed_write_does_not_start_the_monitor() {
        // A write that exits with 2 must keep a ticked box from restarting the monitor, so
        // write_flash is the only call.
        FakeTool fake(monitor_then("echo booted", "exit 2"));
        WindowFixture fixture;
        FlasherWindow& w = fixture.open();
        fake.use_in(w);
        w.file_edit->setText(write_image(fake));
        w.monitor_pane->monitor_after_flash_cb->setChecked(true);
        w.flash_btn->click();
        QTRY_VERIFY_WITH_TIMEOUT(window_idle(w), RUN_LIMIT_MS);
        QVERIFY(!monitoring(w));
        QCOMPARE(fake.calls().size(), 1);
    }

    void reset_board_restarts_the_monitor_with_a_reset() {
        // The fake prints its argument count, so the view shows which call is running: "run 7" for
        // plain monitor, "run 8" once "--reset" is added.
        FakeTool fake(monitor_then("echo \"run $#\""));
        WindowFixture fixture;
        FlasherWindow& w = fixture.open();
        fake.use_in(w);
        // The chosen 74880 baud must carry over into the reset restart as well.
        w.monitor_pane->monitor_baud_combo->setCurrentText("74880");
        w.monitor_pane->monitor_btn->click();
        QTRY_VERIFY_WITH_TIMEOUT(w.monitor_pane->monitor_view->toPlainText().contains("run 7"),
                                 RUN_LIMIT_MS);

        w.monitor_pane->reset_board_btn->click();
        QTRY_VERIFY_WITH_TIMEOUT(w.monitor_pane->monitor_view->toPlainText().contains("run 8"),
                                 RUN_LIMIT_MS);
        QVERIFY(monitoring(w));
        QCOMPARE(fake.calls(),
                 QList<QStringList>({monitor_words("74880"), monitor_words("74880", true)}));
        // Reset ends the first monitor once, leaving a single "stopped" line; the restarted one is
        // still running.
        QCOMPARE(w.monitor_pane->monitor_view->toPlainText().count("== Monitor stopped."), 1);
    }

    void pane_keeps_the_last_lines() {
        FakeTool fake(monitor_then("seq 1 6000"));
        WindowFixture fixture;
        FlasherWindow& w = fixture.open();
        fake.use_in(w);
        w.monitor_pane->monitor_btn->click();
        QTRY_VERIFY_WITH_TIMEOUT(w.monitor_pane->monitor_view->toPlainText().contains("\n6000\n"),
                                 RUN_LIMIT_MS);
        QVERIFY(w.monitor_pane->monitor_view->blockCount() <= 5000);
        QVERIFY(!w.monitor_pane->monitor_view->toPlainText().contains("\n500\n"));
        QVERIFY(w.monitor_pane->monitor_view->toPlainText().contains("\n5000\n"));
    }
};

QTEST_MAIN(MonitorTest)
#include "test_monitor_pane.moc"
