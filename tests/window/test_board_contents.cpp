// What is on the board, through the window and the real worker against the
// simulated chip: backup and restore, the partition table and its
// partitions, and writes that keep the board's saved settings.

#include <QDate>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTableWidget>
#include <QTest>

#include "board_bench.h"
#include "fake_tool.h"
#include "window/board_care.h"
#include "window/partition_dialog.h"

namespace {

// Lowercase hex, the form the backup log line prints.
QString sha256_hex(const QByteArray& bytes) {
    return QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex());
}

QString log_of(const FlasherWindow& window) {
    return window.log->toPlainText();
}

// A missing cell reads as an empty string, so the expected rows can give "" for an empty column.
QStringList table_cells(const QTableWidget* table, int row) {
    QStringList cells;
    for (int column = 0; column < table->columnCount(); ++column) {
        cells << (table->item(row, column) ? table->item(row, column)->text() : QString());
    }
    return cells;
}

// `flash` with `bytes` at `offset`.
QByteArray placed(QByteArray flash, quint32 offset, const QByteArray& bytes) {
    return flash.replace(offset, bytes.size(), bytes);
}

}  // namespace

class BoardContentsTest : public QObject {
    Q_OBJECT

  private slots:
    // Random bytes make any misplaced or missing chunk show up in the byte comparison.
    void backup_copies_the_whole_flash() {
        const QByteArray flash = random_bytes(BENCH_FLASH_BYTES, 1);
        BoardBench bench(flash);
        FlasherWindow& w = *bench.window;
        const QString today = QDate::currentDate().toString(Qt::ISODate);

        // The save prompt is answered with this path without showing a dialog.
        bench.fixture.prompts->file_to_save = bench.path("first.bin");
        w.board_care->backup_btn->click();
        // Runs are asynchronous; waits up to 120 s for the process to end and Stop to be disabled
        // again.
        QTRY_VERIFY_WITH_TIMEOUT(window_idle(w), BOARD_RUN_LIMIT_MS);
        QCOMPARE(file_bytes(bench.path("first.bin")), flash);
        // A finished backup leaves only the final file, with no partial one beside it.
        QVERIFY(!QFile::exists(bench.path("first.bin.partial")));
        QVERIFY2(log_of(w).contains(QStringLiteral("== Backup saved: %1 (%2 bytes, SHA-256 %3)")
                                        .arg(bench.path("first.bin"))
                                        .arg(BENCH_FLASH_BYTES)
                                        .arg(sha256_hex(flash))),
                 qPrintable(log_of(w)));

        // The first name knew no MAC; the second one has the MAC the run printed.
        bench.fixture.prompts->file_to_save = bench.path("second.bin");
        // Same board, second backup: the suggested name now carries the MAC the first run printed.
        w.board_care->backup_btn->click();
        QTRY_VERIFY_WITH_TIMEOUT(window_idle(w), BOARD_RUN_LIMIT_MS);
        QCOMPARE(file_bytes(bench.path("second.bin")), flash);
        const QString filter = "|Binary files (*.bin);;All files (*.*)";
        // Every prompt is recorded as kind|title|suggested name|filter, in order.
        QCOMPARE(
            bench.fixture.prompts->shown,
            QStringList({"save|Back up flash to|esp32c3_" + today + ".bin" + filter,
                         "save|Back up flash to|esp32c3_348518010203_" + today + ".bin" + filter}));
    }

    void backup_that_does_not_finish_leaves_no_file_data() {
        QTest::addColumn<QString>("chip");
        QTest::addColumn<bool>("stopped");
        QTest::addColumn<QString>("engine_line");
        // Paced at 115200 baud a megabyte takes minutes: Stop comes mid-read.
        QTest::newRow("stopped while reading") << "esp32c3" << true << "== Stopping...";
        // Our flasher does not drive USB-OTG, and this ROM cannot read.
        QTest::newRow("flash that cannot be read over USB-OTG")
            << "esp32s2" << false << "ESP32-S2 ROM does not support function read_flash";
    }

    void backup_that_does_not_finish_leaves_no_file() {
        QFETCH(QString, chip);
        QFETCH(bool, stopped);
        QFETCH(QString, engine_line);
        // The stopped case runs on UART and paced (`stopped` is also passed as `paced`), so the
        // read is slow enough to interrupt. The other case uses USB-OTG, where the read itself
        // fails.
        const vchip::Console console = stopped ? vchip::Console::kUart : vchip::Console::kUsbOtg;
        BoardBench bench(random_bytes(BENCH_FLASH_BYTES, 2), chip.toStdString(), stopped, console);
        FlasherWindow& w = *bench.window;
        // 115200 baud keeps the paced read long.
        w.baud_combo->setCurrentText("115200");
        const QString target = bench.path("board.bin");
        QVERIFY(put_file(target, "an older backup"));

        bench.fixture.prompts->file_to_save = target;
        w.board_care->backup_btn->click();
        // Waits for the flash size line so Stop arrives after reading has begun.
        if (stopped) {
            QTRY_VERIFY_WITH_TIMEOUT(log_of(w).contains("Detected flash size:"),
                                     BOARD_RUN_LIMIT_MS);
            w.stop_btn->click();
        }
        QTRY_VERIFY_WITH_TIMEOUT(window_idle(w), BOARD_RUN_LIMIT_MS);

        QVERIFY2(log_of(w).contains(engine_line), qPrintable(log_of(w)));
        QVERIFY2(window_lines(w).contains("== The backup was not made."), qPrintable(log_of(w)));
        QVERIFY(!log_of(w).contains("== Backup saved"));
        // Either way no partial file stays and the older backup at the target keeps its bytes.
        QVERIFY(!QFile::exists(target + ".partial"));
        QCOMPARE(file_bytes(target), QByteArray("an older backup"));
    }

    void restore_writes_the_backup_at_zero() {
        const QByteArray before = random_bytes(BENCH_FLASH_BYTES, 3);
        BoardBench bench(before);
        FlasherWindow& w = *bench.window;
        // Mostly what the board holds: two sectors differ.
        QByteArray backup = placed(before, 0x3000, random_bytes(0x1000, 4));
        // Half a sector at 0x81000 differs, besides the full sector at 0x3000.
        backup = placed(backup, 0x81000, random_bytes(0x800, 5));
        QVERIFY(put_file(bench.path("backup.bin"), backup));
        bench.fixture.prompts->file_to_choose = bench.path("backup.bin");

        // Declining the confirmation must start nothing.
        bench.fixture.prompts->answer_yes = false;
        w.board_care->restore_btn->click();
        // No waiting needed: a declined restore returns before any process is started.
        QVERIFY(window_idle(w));
        QVERIFY(log_of(w).isEmpty());

        bench.fixture.prompts->answer_yes = true;
        w.board_care->restore_btn->click();
        QTRY_VERIFY_WITH_TIMEOUT(window_idle(w), BOARD_RUN_LIMIT_MS);
        QVERIFY2(!log_of(w).contains("== Failed"), qPrintable(log_of(w)));
        QVERIFY(bench.flash() == backup);
        const QString question = bench.fixture.prompts->shown.last();
        // 1048576 is the full 1 MiB bench flash.
        QVERIFY2(
            question.startsWith("confirm|Confirm restore|Write backup.bin (1048576 bytes) to ") &&
                question.contains(" at 0x0?"),
            qPrintable(question));
    }

    // Columns: name, type, subtype, offset, size with KiB, and a last column left empty here.
    void partitions_view_shows_the_boards_table_data() {
        QTest::addColumn<QByteArray>("flash");
        QTest::addColumn<QList<QStringList>>("rows");
        QTest::addColumn<QString>("summary");
        QTest::newRow("table with MD5")
            << with_table(random_bytes(BENCH_FLASH_BYTES, 6))
            << QList<QStringList>{{"nvs", "data", "nvs", "0x9000", "0x6000 (24 KiB)", ""},
                                  {"phy_init", "data", "phy", "0xf000", "0x1000 (4 KiB)", ""},
                                  {"factory", "app", "factory", "0x10000", "0xf0000 (960 KiB)", ""}}
            << "3 partitions; MD5 checksum matches.";
        // All-0xFF flash holds no table: no rows, and the summary explains why.
        QTest::newRow("erased flash") << QByteArray(BENCH_FLASH_BYTES, '\xFF')
                                      << QList<QStringList>{} << ": no partition table (";
    }

    void partitions_view_shows_the_boards_table() {
        QFETCH(QByteArray, flash);
        QFETCH(QList<QStringList>, rows);
        QFETCH(QString, summary);
        BoardBench bench(flash);
        FlasherWindow& w = *bench.window;

        w.board_care->partitions_btn->click();
        QTRY_VERIFY_WITH_TIMEOUT(window_idle(w), BOARD_RUN_LIMIT_MS);
        QVERIFY2(!log_of(w).contains("== Failed"), qPrintable(log_of(w)));
        const PartitionDialog& dialog = *w.board_care->partition_dialog;
        QVERIFY(dialog.isVisible());
        QVERIFY2(dialog.summary_label->text().contains(summary),
                 qPrintable(dialog.summary_label->text()));
        QList<QStringList> shown;
        for (int row = 0; row < dialog.table_view->rowCount(); ++row) {
            shown << table_cells(dialog.table_view, row);
        }
        QCOMPARE(shown, rows);
        // Reading the table changes nothing on the board.
        QVERIFY(bench.flash() == flash);
    }

    // Each request uses the selected row's offset and size; rows follow the order of
    // `BENCH_TABLE`.
    void partition_requests_reach_only_their_partition() {
        const QByteArray flash = with_table(random_bytes(BENCH_FLASH_BYTES, 7));
        BoardBench bench(flash);
        FlasherWindow& w = *bench.window;
        PartitionDialog& dialog = *w.board_care->partition_dialog;
        w.board_care->partitions_btn->click();
        QTRY_VERIFY_WITH_TIMEOUT(window_idle(w), BOARD_RUN_LIMIT_MS);
        QCOMPARE(dialog.table_view->rowCount(), 3);

        // Back up nvs.
        dialog.table_view->selectRow(0);
        // Backing up row 0 must give exactly nvs's 24 KiB at 0x9000.
        bench.fixture.prompts->file_to_save = bench.path("nvs.bin");
        dialog.backup_btn->click();
        QTRY_VERIFY_WITH_TIMEOUT(window_idle(w), BOARD_RUN_LIMIT_MS);
        QCOMPARE(file_bytes(bench.path("nvs.bin")), flash.mid(0x9000, 0x6000));

        // Erase phy_init.
        dialog.table_view->selectRow(1);
        // Erasing row 1 must set only phy_init's 4 KiB at 0xf000 to 0xFF.
        dialog.erase_btn->click();
        QTRY_VERIFY_WITH_TIMEOUT(window_idle(w), BOARD_RUN_LIMIT_MS);
        QByteArray expected = placed(flash, 0xf000, QByteArray(0x1000, '\xFF'));
        QVERIFY2(bench.flash() == expected, qPrintable(log_of(w)));

        // A file larger than phy_init is refused; one that fits is written.
        QVERIFY(put_file(bench.path("too-big.bin"), QByteArray(0x1001, 'x')));
        // 0x1001 is 4097 bytes, one more than phy_init holds; the refusal comes as a warning
        // before anything runs.
        bench.fixture.prompts->file_to_choose = bench.path("too-big.bin");
        w.log->clear();
        dialog.write_btn->click();
        QVERIFY(window_idle(w));
        QVERIFY(log_of(w).isEmpty());
        QVERIFY2(bench.fixture.prompts->shown.last().startsWith(
                     "warn|Partition|too-big.bin is 4097 bytes, larger than partition "
                     "'phy_init' (0xf000, 4 KiB) (4096 bytes)."),
                 qPrintable(bench.fixture.prompts->shown.last()));
        // 2 KiB fits; it lands at the partition start and the rest stays 0xFF from the erase.
        const QByteArray phy = random_bytes(0x800, 8);
        QVERIFY(put_file(bench.path("phy.bin"), phy));
        bench.fixture.prompts->file_to_choose = bench.path("phy.bin");
        dialog.write_btn->click();
        QTRY_VERIFY_WITH_TIMEOUT(window_idle(w), BOARD_RUN_LIMIT_MS);
        expected = placed(expected, 0xf000, phy);
        QVERIFY2(bench.flash() == expected, qPrintable(log_of(w)));
    }

    void keeping_saved_settings_writes_around_nvs_data() {
        QTest::addColumn<bool>("erase_first");
        QTest::newRow("write") << false;
        QTest::newRow("erase everything else, then write") << true;
    }

    void keeping_saved_settings_writes_around_nvs() {
        QFETCH(bool, erase_first);
        const QByteArray before = with_table(random_bytes(BENCH_FLASH_BYTES, 9));
        BoardBench bench(before);
        FlasherWindow& w = *bench.window;
        // A merged image of half the flash that would cover nvs and phy_init.
        const QByteArray image = random_bytes(BENCH_FLASH_BYTES / 2, 10);
        QVERIFY(put_file(bench.path("merged.bin"), image));
        w.file_edit->setText(bench.path("merged.bin"));
        w.board_care->keep_settings_cb->setChecked(true);
        w.erase_cb->setChecked(erase_first);

        w.flash_btn->click();
        QTRY_VERIFY_WITH_TIMEOUT(window_idle(w), BOARD_RUN_LIMIT_MS);
        QVERIFY2(!log_of(w).contains("== Failed"), qPrintable(log_of(w)));
        QVERIFY2(window_lines(w).contains("== Keeping nvs at 0x9000 (24576 bytes, 24 KiB)."),
                 qPrintable(log_of(w)));

        // Past the image the board keeps its old bytes, or holds 0xFF when everything was erased
        // first.
        const QByteArray rest = erase_first ? QByteArray(BENCH_FLASH_BYTES / 2, '\xFF')
                                            : before.mid(BENCH_FLASH_BYTES / 2);
        // The expected flash is the image with the board's own nvs bytes put back at 0x9000;
        // phy_init takes the image's bytes.
        const QByteArray expected = placed(image + rest, 0x9000, before.mid(0x9000, 0x6000));
        const QByteArray after = bench.flash();
        QVERIFY(after.mid(0x9000, 0x6000) == before.mid(0x9000, 0x6000));
        QVERIFY(after == expected);
    }

    // A board without a partition table: keeping settings cannot know what nvs is, so nothing may
    // be written.
    void keeping_saved_settings_without_a_table_writes_nothing() {
        const QByteArray before = random_bytes(BENCH_FLASH_BYTES, 11);
        BoardBench bench(before);
        FlasherWindow& w = *bench.window;
        QVERIFY(put_file(bench.path("merged.bin"), random_bytes(0x20000, 12)));
        w.file_edit->setText(bench.path("merged.bin"));
        w.board_care->keep_settings_cb->setChecked(true);
        w.erase_cb->setChecked(true);

        w.flash_btn->click();
        QTRY_VERIFY_WITH_TIMEOUT(window_idle(w), BOARD_RUN_LIMIT_MS);
        const QStringList lines = window_lines(w);
        QCOMPARE(lines.size(), 2);  // the table read, then the refusal
        // The first line is the read of the table's 0xc00 bytes at 0x8000.
        QVERIFY(lines.at(0).contains(" read_flash 0x8000 0xc00 "));
        QVERIFY2(lines.at(1).startsWith("== No partition table could be read from the board at "
                                        "0x8000 (") &&
                     lines.at(1).endsWith("Nothing was written: \"Keep saved settings\" needs the "
                                          "board's table to know what to keep."),
                 qPrintable(lines.at(1)));
        // The refusal comes before any erase, so the board is untouched and the Flash button works
        // again.
        QVERIFY(bench.flash() == before);
        QVERIFY(w.flash_btn->isEnabled());
    }
};

QTEST_MAIN(BoardContentsTest)
#include "test_board_contents.moc"
