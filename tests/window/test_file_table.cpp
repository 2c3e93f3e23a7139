// The file table: remembered rows, the checks before a write, the write of
// several files, and builds imported by the button, a drop or the start path.

#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QGroupBox>
#include <QMimeData>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QTest>
#include <QUrl>

#include "fake_tool.h"
#include "support/window_fakes.h"
#include "tool/build_import.h"
#include "window/build_path_argument.h"
#include "window/file_table.h"
#include "window/flash_row_editor.h"

namespace {

// Upper bound for each QTRY wait on a fake tool's run. It only matters when a run hangs; passing
// runs end long before it.
const int RUN_LIMIT_MS = 5000;

// Writes the whole byte array, replacing the file. QFile closes when it leaves scope, so later
// tests read the full size. A failed open only returns from this helper after recording the
// failure.
void write_file(const QString& path, const QByteArray& bytes) {
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(bytes);
}

// Reads every row editor back into a FlashRow, in table order. An address that does not parse
// becomes 0xdeadbeef rather than 0, so an empty or bad address cannot pass for a real zero in the
// comparisons.
FlashRows shown_rows(const FlasherWindow& w) {
    FlashRows rows;
    for (const FlashRowEditor* row : w.file_table->file_rows) {
        rows << FlashRow{row->enabled(), row->address().value_or(0xdeadbeef), row->path()};
    }
    return rows;
}

// Mirrors a real drag: the drop is sent only if the window accepted the drag-enter event.
// `accepted` reports that answer to the caller. Both events are delivered synchronously and share
// the one QMimeData on the stack.
void drop_on(FlasherWindow& w, const QList<QUrl>& urls, bool* accepted) {
    QMimeData data;
    data.setUrls(urls);
    QDragEnterEvent enter(QPoint(5, 5), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(&w, &enter);
    *accepted = enter.isAccepted();
    if (*accepted) {
        QDropEvent drop(QPointF(5, 5), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
        QCoreApplication::sendEvent(&w, &drop);
    }
}

}  // namespace

// The temporary folder lives as long as the test object, so every slot shares the same files.
// write_idf_build records the latest build in last_build_ and last_boot_, and idf_rows always
// describes that latest build.
class FileTableTest : public QObject {
    Q_OBJECT

    QTemporaryDir files;
    QString in_files(const QString& name) const { return files.filePath(name); }

  private slots:
    // The three sizes matter later: app 0x2000, data 0x1000 and extra 0x100 add up to the 0x3100
    // bytes behind the progress check in several_files_in_one_write.
    void initTestCase() {
        QVERIFY(files.isValid());
        write_file(in_files("app.bin"), QByteArray(0x2000, 'a'));
        write_file(in_files("data.bin"), QByteArray(0x1000, 'd'));
        write_file(in_files("extra.bin"), QByteArray(0x100, 'e'));
    }

    // Saves rows through one window, then opens a second window on the same fixture. Everything
    // the second window shows must come from what the first one left behind.
    void rows_are_remembered() {
        WindowFixture fixture;
        {
            FlasherWindow& w = fixture.open();
            w.file_table->set_rows(
                {{true, 0x8000, in_files("data.bin")}, {false, 0x20000, in_files("extra.bin")}});
            w.file_table->file_rows.at(1)->preset_combo->setCurrentIndex(1);  // app preset, 0x10000
            fixture.prompts->file_to_choose = in_files("app.bin");
            w.file_table->add_file_btn->click();
            // An address typed and not yet finished is kept, as the firmware field's.
            w.file_table->file_rows.at(2)->addr_edit->setText("0x3");
            // The reopened window must rebuild its rows from the fixture's settings alone.
            w.close();
        }
        FlasherWindow& again = fixture.open();
        // The second row expects 0x10000, not the 0x20000 it was given, because choosing the app
        // preset replaced its address. The third row is the file added by the button, keeping its
        // unfinished "0x3".
        QCOMPARE(shown_rows(again), FlashRows({{true, 0x8000, in_files("data.bin")},
                                               {false, 0x10000, in_files("extra.bin")},
                                               {true, 0x3, in_files("app.bin")}}));
        // A row on a preset has its address locked, while a row without one stays editable.
        // Accessible names count rows from 1.
        QCOMPARE(again.file_table->file_rows.at(1)->preset_combo->currentIndex(), 1);
        QVERIFY(!again.file_table->file_rows.at(1)->addr_edit->isEnabled());
        QVERIFY(again.file_table->file_rows.at(2)->addr_edit->isEnabled());
        QCOMPARE(again.file_table->file_rows.at(2)->addr_edit->accessibleName(),
                 QString("Flash address of file 3"));

        // Removing a row is remembered too; the firmware form's keys stay as they were.
        again.file_table->file_rows.at(0)->remove_btn->click();
        // Three rows minus the removed first one leaves two.
        QCOMPARE(fixture.settings->value("project/rows/size").toInt(), 2);
        // Rows live under "project/rows", so the "flash" group must hold exactly the firmware
        // form's own keys.
        fixture.settings->beginGroup("flash");
        QCOMPARE(fixture.settings->childKeys(),
                 QStringList({"address", "baud", "chip", "compress", "erase", "firmware_path",
                              "preset_idx", "verify"}));
        fixture.settings->endGroup();
    }

    // An empty `problem` means the test only checks that some problem line follows the header. For
    // an overlap, the exact wording belongs to the plan checks.
    void refused_plans_data() {
        QTest::addColumn<QString>("firmware");
        QTest::addColumn<QString>("row_address");
        QTest::addColumn<QString>("row_file");
        QTest::addColumn<QString>("problem");
        // app.bin fills 0x10000..0x12000 from the firmware field.
        QTest::newRow("row overlaps the firmware") << "app.bin"
                                                   << "0x11000"
                                                   << "data.bin"
                                                   << "";  // the checks' own wording
        // Both the firmware field and the row are without a file, so the row is the first thing
        // reported.
        QTest::newRow("row without a file") << ""
                                            << "0x8000"
                                            << ""
                                            << "File 1: no file chosen.";
        QTest::newRow("row without an address")
            << "app.bin"
            << ""
            << "data.bin"
            << "File 1: the address must be hex like 0x10000, at most 0xffffffff.";
        // 0x100000000 is one past the largest 32-bit address.
        QTest::newRow("row address past 32 bits")
            << ""
            << "0x100000000"
            << "data.bin"
            << "File 1: the address must be hex like 0x10000, at most 0xffffffff.";
    }
    // The fake tool would succeed if it were run, so an empty call list proves the plan was
    // refused before any command started. Preset 1 places the firmware at 0x10000, and the row's
    // address comes only from the typed text.
    void refused_plans() {
        QFETCH(QString, firmware);
        QFETCH(QString, row_address);
        QFETCH(QString, row_file);
        QFETCH(QString, problem);
        FakeTool fake("exit 0");
        WindowFixture fixture;
        FlasherWindow& w = fixture.open();
        fake.use_in(w);
        w.file_edit->setText(firmware.isEmpty() ? QString() : in_files(firmware));
        w.preset_combo->setCurrentIndex(1);
        FlashRowEditor* row = w.file_table->add_row(
            {true, 0, row_file.isEmpty() ? QString() : in_files(row_file)}, 2);
        row->addr_edit->setText(row_address);

        w.start_flash();

        // Exactly one prompt, the warning: no confirmation may follow it.
        QCOMPARE(fixture.prompts->shown.size(), 1);
        const QString shown = fixture.prompts->shown.at(0);
        QVERIFY2(shown.startsWith("warn|Files|Nothing was written. Fix these first:\n"),
                 qPrintable(shown));
        // At least one newline means at least one problem line follows the header.
        QVERIFY2(shown.count('\n') >= 1 && (problem.isEmpty() || shown.endsWith("\n" + problem)),
                 qPrintable(shown));
        // Nothing is queued, the window is idle and the tool was never called: a refused plan
        // leaves no trace.
        QVERIFY(w._queue.isEmpty());
        QVERIFY(window_idle(w));
        QVERIFY(fake.calls().isEmpty());
    }

    // The fake prints two 100 % progress lines. The disabled 0x20000 row must appear neither in
    // the prompt nor in the command. Files keep the firmware-first, then table order (0x10000
    // before 0x8000), not address order.
    void several_files_in_one_write() {
        FakeTool fake(by_command("",
                                 "echo 'Writing at 0x00012000... (100 %)'; "
                                 "echo 'Writing at 0x00009000... (100 %)'"));
        WindowFixture fixture;
        FlasherWindow& w = fixture.open();
        fake.use_in(w);
        w.file_edit->setText(in_files("app.bin"));
        w.preset_combo->setCurrentIndex(1);
        w.erase_cb->setChecked(true);
        w.file_table->set_rows({{true, 0x8000, in_files("data.bin")},
                                {false, 0x20000, in_files("extra.bin")},
                                {true, 0x30000, in_files("extra.bin")}});

        w.start_flash();
        QTRY_VERIFY_WITH_TIMEOUT(window_idle(w), RUN_LIMIT_MS);

        QCOMPARE(fixture.prompts->shown,
                 QStringList({"confirm|Confirm firmware flash|Write these files to /dev/ttyUSB0?\n"
                              "    0x10000  app.bin\n"
                              "    0x8000  data.bin\n"
                              "    0x30000  extra.bin\n"
                              "ALL flash contents and saved settings will be erased first.\n"
                              "This replaces existing firmware. Confirm the chip and image "
                              "addresses are correct."}));
        const QList<QStringList> calls = fake.calls();
        QCOMPARE(calls.size(), 2);
        // A checked erase box gives a separate erase_flash call before the write.
        QCOMPARE(calls.at(0).last(), QString("erase_flash"));
        QCOMPARE(calls.at(1), QStringList({"-m",           "esptool",
                                           "--chip",       "esp32",
                                           "--port",       "/dev/ttyUSB0",
                                           "--baud",       "921600",
                                           "write_flash",  "-z",
                                           "--flash_mode", "keep",
                                           "--flash_freq", "keep",
                                           "--flash_size", "keep",
                                           "0x10000",      in_files("app.bin"),
                                           "0x8000",       in_files("data.bin"),
                                           "0x30000",      in_files("extra.bin")}));
        // Two of the three files done: 0x3000 of 0x3100 bytes.
        QCOMPARE(w.progress->value(), 97);
    }

    void window_closed_by_its_owner_mid_write() {
        // The killed run reports back while the window's members are being
        // destroyed: nothing of it may reach the file table.
        FakeTool fake(by_command("", "exec sleep 30"));
        WindowFixture fixture;
        FlasherWindow& w = fixture.open();
        fake.use_in(w);
        w.file_table->set_rows({{true, 0x8000, in_files("data.bin")}});
        w.start_flash();
        // Waits until the process really runs, so the reset below hits a live write. The test
        // passes if destroying the window does not crash.
        QTRY_VERIFY_WITH_TIMEOUT(w._proc->state() == QProcess::Running, RUN_LIMIT_MS);
        fixture.window.reset();
    }

    // The expected line is built by calling import_build on the same path, so the test does not
    // pin the error's wording. The table and the prompts must stay untouched.
    void import_error_leaves_the_rows() {
        WindowFixture fixture;
        FlasherWindow& w = fixture.open();
        const FlashRows before = {{true, 0x8000, in_files("data.bin")}};
        w.file_table->set_rows(before);
        const QString missing = in_files("no such build");

        w.import_build_from(missing);

        QCOMPARE(shown_rows(w), before);
        QCOMPARE(window_lines(w),
                 QStringList({"== Import failed: " + import_build(missing, "esp32").error}));
        QVERIFY(fixture.prompts->shown.isEmpty());
    }

    void import_fills_the_rows() {
        const QString build = write_idf_build("esp32s3");
        WindowFixture fixture;
        // Answering yes accepts both prompts. Replace comes first because the table already had a
        // row, then Chip because esp32s3 differs from the window's esp32.
        fixture.prompts->answer_yes = true;
        FlasherWindow& w = fixture.open();
        w.file_table->set_rows({{true, 0x8000, in_files("data.bin")}});

        w.import_build_from(build);

        QCOMPARE(shown_rows(w), idf_rows());
        QCOMPARE(w.chip_combo->currentText(), QString("esp32s3"));
        QCOMPARE(fixture.prompts->shown.size(), 2);
        QVERIFY(fixture.prompts->shown.at(0).startsWith("confirm|Replace files|"));
        QVERIFY(fixture.prompts->shown.at(1).startsWith("confirm|Chip|"));
        const QString log = w.log->toPlainText();
        QVERIFY2(log.contains("== Chip set to esp32s3"), qPrintable(log));
        QVERIFY2(log.contains("flash mode dio, flash frequency 80m, flash size 4MB"),
                 qPrintable(log));
        // The three imported rows are saved, not only shown.
        QCOMPARE(fixture.settings->value("project/rows/size").toInt(), 3);
    }

    // A file that ends past the flash the build names is refused before
    // anything runs.
    void rows_past_the_builds_flash_size_are_refused() {
        // The imported 4MB build has 0x400000 bytes. data.bin is grown to 0x2000 after the rows
        // are set, so the row at 0x3FF000 ends at 0x401000, one sector past the end. At its old
        // 0x1000 size it would have ended exactly at 0x400000. The size is therefore read when the
        // write starts.
        const QString build = write_idf_build("esp32");
        WindowFixture fixture;
        fixture.prompts->answer_yes = true;
        FlasherWindow& w = fixture.open();
        w.import_build_from(build);
        FlashRows rows = shown_rows(w);
        rows << FlashRow{true, 0x3FF000, in_files("data.bin")};
        w.file_table->set_rows(rows);
        QFile data(in_files("data.bin"));
        QVERIFY(data.open(QIODevice::WriteOnly));
        data.write(QByteArray(0x2000, '\x11'));
        data.close();
        // Drops the import's confirmations, so only the refusal's warning is checked.
        fixture.prompts->shown.clear();

        w.start_flash();

        QVERIFY2(!fixture.prompts->shown.isEmpty() &&
                     fixture.prompts->shown.last().startsWith("warn|Files|"),
                 qPrintable(fixture.prompts->shown.join('\n')));
        QVERIFY2(fixture.prompts->shown.last().contains("4MB"),
                 qPrintable(fixture.prompts->shown.last()));
    }

    // With a row present, "no" to replacing keeps everything. With an empty table the build's rows
    // go in even though every answer is no, and only the chip switch is declined.
    void import_answers_no_data() {
        QTest::addColumn<bool>("rows_before");
        QTest::newRow("to replacing the rows: nothing changes") << true;
        QTest::newRow("to switching the chip: rows in, chip kept") << false;
    }
    void import_answers_no() {
        QFETCH(bool, rows_before);
        const QString build = write_idf_build("esp32s3");
        WindowFixture fixture;
        fixture.prompts->answer_yes = false;
        FlasherWindow& w = fixture.open();
        const FlashRows before =
            rows_before ? FlashRows{{true, 0x8000, in_files("data.bin")}} : FlashRows{};
        w.file_table->set_rows(before);

        w.import_build_from(build);

        QCOMPARE(shown_rows(w), rows_before ? before : idf_rows());
        // Either way the window's chip stays esp32.
        QCOMPARE(w.chip_combo->currentText(), QString("esp32"));
    }

    // A drop and the start path must give identical rows for the same build. idf_rows compares
    // against this build, the last one written.
    void drop_and_start_path_import_alike() {
        const QString build = write_idf_build("esp32");
        WindowFixture by_drop;
        FlasherWindow& dropped = by_drop.open();
        bool accepted = false;
        drop_on(dropped, {QUrl::fromLocalFile(build)}, &accepted);
        QVERIFY(accepted);

        WindowFixture by_start;
        FlasherWindow& started = by_start.open();
        started.import_build_from(build_path_argument({"tolvane_gui", build}));

        QCOMPARE(shown_rows(dropped), idf_rows());
        QCOMPARE(shown_rows(started), idf_rows());

        // Several files, or a web address, are not a build.
        for (const QList<QUrl>& urls :
             {QList<QUrl>{QUrl::fromLocalFile(build), QUrl::fromLocalFile(build)},
              QList<QUrl>{QUrl("https://example.com/flasher_args.json")}}) {
            drop_on(dropped, urls, &accepted);
            QVERIFY(!accepted);
        }
    }

    // A relative path is resolved against the current folder. After --gui-smoke the next argument
    // is the screenshot, so the build is the one after it. Arguments starting with '-' are never
    // taken as a path.
    void start_path_data() {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<QString>("path");
        QTest::newRow("none") << QStringList{"tolvane_gui"} << "";
        QTest::newRow("a folder") << QStringList{"tolvane_gui", "/b/build"} << "/b/build";
        QTest::newRow("relative") << QStringList{"tolvane_gui", "build"}
                                  << QDir::current().absoluteFilePath("build");
        QTest::newRow("after the smoke run's screenshot")
            << QStringList{"tolvane_gui", "--gui-smoke", "/t/shot.png", "/b/build"} << "/b/build";
        QTest::newRow("options are no path")
            << QStringList{"tolvane_gui", "-style", "--reverse"} << "";
    }
    void start_path() {
        QFETCH(QStringList, arguments);
        QFETCH(QString, path);
        QCOMPARE(build_path_argument(arguments), path);
    }

    // The save prompt names the output file. The rows close the command as address-file pairs in
    // table order, and the chip appears among the options before merge_bin.
    void save_as_one_image_runs_merge_bin() {
        FakeTool fake("exit 0");
        WindowFixture fixture;
        FlasherWindow& w = fixture.open();
        fake.use_in(w);
        w.chip_combo->setCurrentText("esp32c3");
        w.file_table->set_rows(
            {{true, 0x8000, in_files("data.bin")}, {true, 0x10000, in_files("app.bin")}});
        fixture.prompts->file_to_save = in_files("merged.bin");

        w.file_table->merge_btn->click();
        QTRY_VERIFY_WITH_TIMEOUT(window_idle(w), RUN_LIMIT_MS);

        const QList<QStringList> calls = fake.calls();
        QCOMPARE(calls.size(), 1);
        const QStringList call = calls.at(0);
        QVERIFY2(call.contains("merge_bin") && call.contains(in_files("merged.bin")),
                 qPrintable(call.join(' ')));
        QCOMPARE(call.mid(call.size() - 4),
                 QStringList({"0x8000", in_files("data.bin"), "0x10000", in_files("app.bin")}));
        QVERIFY(call.mid(0, call.indexOf("merge_bin")).contains("esp32c3"));
    }

  private:
    // An ESP-IDF build folder: flasher_args.json beside its three images.
    QString write_idf_build(const QString& chip) {
        // Each chip gets its own folder, so builds for different chips do not overwrite each
        // other.
        const QString folder = in_files("idf-" + chip);
        QDir().mkpath(folder + "/bootloader");
        QDir().mkpath(folder + "/partition_table");
        write_file(folder + "/bootloader/bootloader.bin", QByteArray(0x10, 'b'));
        write_file(folder + "/partition_table/partition-table.bin", QByteArray(0x10, 'p'));
        write_file(folder + "/app.bin", QByteArray(0x10, 'a'));
        // The bootloader goes at 0x1000 on esp32 and at 0x0 on the other chips, as the %1 key of
        // flash_files.
        const QString boot = chip == "esp32" ? "0x1000" : "0x0";
        // %1 is the bootloader's address and %2 the chip. Flash mode, size and frequency are the
        // values the import is expected to log.
        write_file(folder + "/flasher_args.json", QStringLiteral(R"({
  "write_flash_args" : [ "--flash_mode", "dio", "--flash_size", "4MB", "--flash_freq", "80m" ],
  "flash_settings" : { "flash_mode": "dio", "flash_size": "4MB", "flash_freq": "80m" },
  "flash_files" : {
    "%1" : "bootloader/bootloader.bin",
    "0x8000" : "partition_table/partition-table.bin",
    "0x10000" : "app.bin"
  },
  "extra_esptool_args" : { "after": "hard_reset", "before": "default_reset", "stub": true, "chip": "%2" }
})")
                                                      .arg(boot, chip)
                                                      .toUtf8());
        last_build_ = folder;
        // Drops the "0x" and reads the rest as hex: "0x1000" gives 4096, "0x0" gives 0.
        last_boot_ = boot.mid(2).toUInt(nullptr, 16);
        return folder;
    }
    // The rows a successful import of the last written build should produce, in flash_files order,
    // all enabled.
    FlashRows idf_rows() const {
        return {{true, last_boot_, last_build_ + "/bootloader/bootloader.bin"},
                {true, 0x8000, last_build_ + "/partition_table/partition-table.bin"},
                {true, 0x10000, last_build_ + "/app.bin"}};
    }
    // Set only by write_idf_build and read only by idf_rows.
    QString last_build_;
    quint32 last_boot_ = 0;
};

// Builds the test's main(), which runs the slots in the order they are declared.
QTEST_MAIN(FileTableTest)
#include "test_file_table.moc"
