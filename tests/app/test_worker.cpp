// The worker role of the built program: its statuses and its log, against
// the simulated chip.

#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include "sim/virtual_chip.h"
#include "support/worker_process.h"
#include "tool/esptool_words.h"

namespace {

// Returns an empty array when the file cannot be opened, so a missing log reads the same as an
// empty one and the tests then fail on its contents, not on the open.
QByteArray read_file(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Opening with WriteOnly truncates any earlier content. A failed open records the failure and
// returns from this helper only, so the calling test keeps running.
void write_file(const QString& path, const QByteArray& content) {
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(content);
}

}  // namespace

// Runs the built program in its worker role, through run_worker or directly through QProcess, and
// checks its exit status, its captured output and its log. The temporary directory lives as long
// as the test object, so every slot shares it and any files earlier slots left there.
class WorkerTest : public QObject {
    Q_OBJECT

    QTemporaryDir directory_;

    // Every slot uses this same path, so a slot that cares about earlier content overwrites or
    // removes the file first.
    QString log_path() const { return directory_.filePath("worker.log"); }

  private slots:
    void version_replaces_old_log_content() {
        // The log is seeded first so that the check at the end proves the worker truncates the log
        // rather than appending to it.
        write_file(log_path(), "old content that must go\n");
        const WorkerRun run = run_worker({"version"}, log_path());
        QCOMPARE(run.status, 0);
        // With a log path given, nothing is expected on the process's own output.
        QVERIFY(run.output.isEmpty());
        const QByteArray log = read_file(log_path());
        QVERIFY(log.contains("4.11"));
        // The version must be the log's last line, ended by a newline.
        QVERIFY(log.endsWith("4.11.0\n"));
        QVERIFY(!log.contains("old content"));
    }

    void without_a_log_output_stays_on_the_process_streams() {
        // With an empty log path, the same version is expected in the captured output instead.
        const WorkerRun run = run_worker({"version"}, QString());
        QCOMPARE(run.status, 0);
        QVERIFY(run.output.contains("4.11.0"));
    }

    void argument_error_and_no_words_keep_esptools_status() {
        // An invalid --chip choice gives status 2, and a run with no words at all gives status 1.
        // Each message is read from the log right after its own run.
        WorkerRun run = run_worker({"--chip", "esp99", "chip_id"}, log_path());
        QCOMPARE(run.status, 2);
        QVERIFY(read_file(log_path()).contains("error: argument --chip/-c: invalid choice"));

        run = run_worker({}, log_path());
        QCOMPARE(run.status, 1);
        QVERIFY(read_file(log_path()).contains("usage: esptool"));
    }

    void fatal_error_ends_the_log_with_the_bare_message() {
        vchip::Options options;
        // A silent chip never answers, and one connect attempt keeps the failure quick.
        options.fault = {vchip::FaultKind::kSilent};
        vchip::VirtualChip chip(options);
        chip.start();
        const WorkerRun run = run_worker({"--port", QString::fromStdString(chip.device_path()),
                                          "--connect-attempts", "1", "chip_id"},
                                         log_path());
        QCOMPARE(run.status, 2);
        const QByteArray log = read_file(log_path());
        // The message must start a line of its own and the generic fatal-error prefix must be
        // absent, so the log closes with the bare message.
        QVERIFY2(log.contains("\nFailed to connect to Espressif device: No serial data received."),
                 log.constData());
        QVERIFY(log.endsWith("\n"));
        QVERIFY(!log.contains("A fatal error occurred"));
    }

    // The window's "Back up flash" on a chip whose ROM cannot read flash
    // back: status 2 and the reason on the log's last line, no file.
    void backup_of_a_rom_only_chip_says_why_it_fails() {
        vchip::Options options;
        options.chip = "esp32s3";
        vchip::VirtualChip chip(options);
        chip.start();
        const QString backup = directory_.filePath("backup.bin");
        const WorkerRun run = run_worker({"--port", QString::fromStdString(chip.device_path()),
                                          "--no-stub", "read_flash", "0", "ALL", backup},
                                         log_path());
        QCOMPARE(run.status, 2);
        const QByteArray log = read_file(log_path());
        QVERIFY2(log.endsWith("\nESP32-S3 ROM does not support function read_flash. Its ROM "
                              "loader cannot read flash back, and --no-stub keeps the RAM flasher "
                              "that reads it from starting. Nothing was read.\n"),
                 log.constData());
        // No backup file may be left behind, not even an empty one.
        QVERIFY(!QFile::exists(backup));
    }

    void board_that_never_comes_back_ends_with_status_2() {
        vchip::Options options;
        options.chip = "esp32c3";
        options.console = vchip::Console::kUsbSerialJtag;
        // The chip drops out after 20 data blocks. It has a link path of its own inside the
        // temporary directory, and the worker is given the chip's port_path.
        options.fault = vchip::Fault::drop_after_blocks(20);
        options.link = directory_.filePath("ttyACM0").toStdString();
        vchip::VirtualChip chip(options);
        chip.start();
        QFile image(directory_.filePath("gone.bin"));
        // 60000 bytes, uncompressed, in 1 KiB blocks come to 59 blocks (60000 / 1024 rounds up),
        // so a drop after block 20 falls well inside the file.
        QVERIFY(image.open(QIODevice::WriteOnly) && image.write(QByteArray(60000, '\x5A')) > 0);
        image.close();
        const WorkerRun run =
            // --no-stub: the ROM loader's 1 KiB blocks, so the drop comes inside the file.
            run_worker({"--port", QString::fromStdString(chip.port_path()), "--no-stub",
                        "write_flash", "--no-compress", "0x10000", image.fileName()},
                       log_path());
        // On failure, the captured output and the log are shown together.
        QVERIFY2(run.status == 2, (run.output + read_file(log_path())).constData());
        const QByteArray log = read_file(log_path());
        QVERIFY2(log.contains("Lost connection, retrying...\nWaiting for the chip to reconnect"
                              ".......\n"),
                 log.constData());
        QVERIFY2(log.contains("within 7 seconds; the flash now holds a partly written image"),
                 log.constData());
        // Neither the verification line nor the leaving line may appear, so the run stopped at the
        // drop.
        QVERIFY(!log.contains("Hash of data verified."));
        QVERIFY(!log.contains("Leaving..."));
    }

    void unwritable_log_stops_the_worker_before_esptool_runs() {
        // A log inside a directory that does not exist cannot be opened. A nonzero status and no
        // version text in the output show that esptool never ran.
        const WorkerRun run = run_worker({"version"}, directory_.filePath("missing/dir/log"));
        QVERIFY(run.status != 0);
        QVERIFY(!run.output.contains("4.11.0"));
    }

    void log_that_is_a_symbolic_link_is_refused_and_its_target_kept() {
        const QString target = directory_.filePath("precious.txt");
        write_file(target, "keep me\n");
        const QString link = directory_.filePath("link.log");
        QVERIFY(QFile::link(target, link));
        const WorkerRun run = run_worker({"version"}, link);
        // Status 4 and the reason on the process output, because the log itself was refused. The
        // target's content must be unchanged afterwards.
        QCOMPARE(run.status, 4);
        QVERIFY2(run.output.contains("symbolic link"), run.output.constData());
        QCOMPARE(read_file(target), QByteArray("keep me\n"));
    }

    void closed_standard_streams_still_reach_the_log() {
        // With standard output closed, the log takes descriptor 1.
        QFile::remove(log_path());
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        // The log path is passed through TOLVANE_WORKER_LOG here, not through run_worker, so the
        // shell can start the program directly.
        environment.insert("TOLVANE_WORKER_LOG", log_path());
        QProcess shell;
        shell.setProcessEnvironment(environment);
        // With sh -c, the first argument after the script becomes $0, so the program path is
        // executed. Standard output and standard error are closed before exec.
        shell.start("/bin/sh",
                    {"-c", "exec \"$0\" --run-esptool version >&- 2>&-", TOLVANE_GUI_PATH});
        QVERIFY(shell.waitForFinished(30000));
        QCOMPARE(shell.exitCode(), 0);
        QVERIFY(read_file(log_path()).endsWith("4.11.0\n"));
    }

    // "Save as one image…" as the window asks for it: the disabled row is
    // left out, the gap filled, the bootloader's header patched.
    void merge_bin_from_the_windows_words() {
        QByteArray bootloader(64, '\x11');
        bootloader[0] = '\xE9';
        // Byte 1 is the segment count, here zero.
        bootloader[1] = 0;  // no segments: not a valid image, so its header stays
        const QByteArray app(5000, '\x22');
        write_file(directory_.filePath("boot loader.bin"), bootloader);
        write_file(directory_.filePath("app.bin"), app);
        MergeRequest request;
        request.chip = "esp32c3";
        request.output = directory_.filePath("one image.bin");
        request.flash_mode = "dio";
        // The disabled middle row names a file that does not exist, so a successful merge shows
        // that the row was not read.
        request.rows = {{true, 0x0, directory_.filePath("boot loader.bin")},
                        {false, 0x8000, directory_.filePath("not there.bin")},
                        {true, 0x10000, directory_.filePath("app.bin")}};

        const WorkerRun run = run_worker(merge_bin_arguments(request), log_path());

        QCOMPARE(run.status, 0);
        const QByteArray log = read_file(log_path());
        // 0x11388 is 0x10000 plus the app's 5000 (0x1388) bytes, since the app ends the output
        // file.
        QVERIFY2(log.endsWith("\nWarning: Image file at 0x0 is not a valid ESP32-C3 image, so not "
                              "changing any flash settings.\nWrote 0x11388 bytes to file " +
                              request.output.toUtf8() + ", ready to flash to offset 0x0\n"),
                 log.constData());
        // Expected output: the bootloader byte for byte, 0xFF filling the gap up to 0x10000, then
        // the app.
        const QByteArray expected = bootloader + QByteArray(0x10000 - 64, '\xFF') + app;
        QVERIFY(read_file(request.output) == expected);
    }

    void lines_reach_the_log_while_the_worker_runs() {
        vchip::Options options;
        options.fault = {vchip::FaultKind::kSilent};
        vchip::VirtualChip chip(options);
        // A silent chip with three connect attempts keeps the worker alive long enough to watch
        // its log mid-run.
        chip.start();
        QFile::remove(log_path());

        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert("TOLVANE_WORKER_LOG", log_path());
        QProcess worker;
        worker.setProcessEnvironment(environment);
        worker.start(TOLVANE_GUI_PATH,
                     {"--run-esptool", "--port", QString::fromStdString(chip.device_path()),
                      "--connect-attempts", "3", "chip_id"});
        QVERIFY(worker.waitForStarted());
        // Polls the log for up to 10 seconds.
        QTRY_VERIFY_WITH_TIMEOUT(read_file(log_path()).contains("Serial port"), 10000);
        // The worker must still be running once the line is seen, proving the line arrived before
        // exit rather than being flushed at the end.
        QCOMPARE(worker.state(), QProcess::Running);
        QVERIFY(worker.waitForFinished(60000));
        QCOMPARE(worker.exitCode(), 2);
    }
};

QTEST_GUILESS_MAIN(WorkerTest)
#include "test_worker.moc"
