// The firmware's ELF file through the window and the real worker against
// the simulated chip: written as the image elf2image makes of it, and its
// crash report decoded in the board's output pane.

#include <QCheckBox>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QProcess>
#include <QPushButton>
#include <QRegularExpression>
#include <QTest>

#include "board_bench.h"
#include "fake_tool.h"
#include "support/test_elf.h"
#include "window/board_care.h"
#include "window/board_info.h"
#include "window/file_table.h"
#include "window/flash_row_editor.h"
#include "window/monitor_pane.h"

namespace {

// `elf` converted by the worker's elf2image for `chip` into `output`.
bool convert(const QString& chip, const QString& elf, const QString& output) {
    QProcess worker;
    worker.start(TOLVANE_GUI_PATH,
                 {"--run-esptool", "--chip", chip, "elf2image", "-o", output, elf});
    return worker.waitForFinished(BOARD_RUN_LIMIT_MS) &&
           worker.exitStatus() == QProcess::NormalExit && worker.exitCode() == 0;
}

}  // namespace

class BoardElfTest : public QObject {
    Q_OBJECT

  private slots:
    // The simulated board boots the firmware made from the test ELF and
    // crashes in its functions; the pane, given the ELF by its chooser,
    // follows each code address with its function and line, and leaves the
    // ROM's address alone.
    void monitor_decodes_the_boards_crash_report() {
        QTemporaryDir folder;
        QVERIFY(folder.isValid());
        const QString app = folder.filePath("app.bin");
        QVERIFY(convert("esp32c3", test_elf::path("esp32c3_app"), app));
        const auto symbol = test_elf::symbols("esp32c3_app");
        const std::map<quint32, QString> code = {{symbol.at("store_through"), "store_through"},
                                                 {symbol.at("app_main"), "app_main"},
                                                 {symbol.at("count_in_ram"), "count_in_ram"}};
        constexpr quint32 outside = 0x40000400;  // the ROM's: not in the ELF
        const QByteArray flash = QByteArray(0x10000, '\xFF') + file_bytes(app);
        BoardBench bench(flash.leftJustified(BENCH_FLASH_BYTES, '\xFF'), "esp32c3", false,
                         vchip::Console::kUart, [&](vchip::Options& board) {
                             board.boot_firmware = true;
                             board.crash_addresses = {symbol.at("store_through"),
                                                      symbol.at("app_main"),
                                                      symbol.at("count_in_ram"), outside};
                         });
        FlasherWindow& w = *bench.window;
        MonitorPane& pane = *w.monitor_pane;

        bench.fixture.prompts->file_to_choose = test_elf::path("esp32c3_app");
        pane.monitor_elf_btn->click();
        QCOMPARE(pane.monitor_elf_edit->text(), test_elf::path("esp32c3_app"));
        pane.monitor_btn->click();
        QTRY_VERIFY_WITH_TIMEOUT(pane.monitor_view->toPlainText().contains("Rebooting..."),
                                 BOARD_RUN_LIMIT_MS);
        pane.monitor_stop_btn->click();

        const QStringList shown = pane.monitor_view->toPlainText().split('\n');
        const qsizetype start = shown.indexOf(QRegularExpression("^Guru Meditation Error.*"));
        QVERIFY2(start > 0, qPrintable(shown.join('\n')));
        static const QRegularExpression address("0x[0-9a-f]{8}");
        int decoded = 0;
        for (qsizetype at = start; at < shown.size() && !shown[at].startsWith("Rebooting");) {
            const QString line = shown[at++];
            QVERIFY2(!line.startsWith(QString("0x%1: ").arg(outside, 8, 16, QChar('0'))),
                     qPrintable(line));
            auto matches = address.globalMatch(line);
            while (matches.hasNext()) {
                const quint32 value = matches.next().captured().toUInt(nullptr, 16);
                const auto function = code.find(value);
                if (function == code.end()) {
                    continue;
                }
                QVERIFY2(test_elf::is_decoded_line(shown.value(at), value, function->second),
                         qPrintable(line + "\n" + shown.value(at)));
                ++at;
                ++decoded;
            }
        }
        QCOMPARE(decoded, 3);  // MEPC, RA and the stack's one each
        QVERIFY(pane.monitor_view->toPlainText().contains(
            QString("0x%1").arg(outside, 8, 16, QChar('0'))));
    }

    // An ELF file added to the file table is converted in the run and the
    // image written byte for byte as elf2image makes it; around the saved
    // settings as well.
    void elf_row_is_written_as_its_image_data() {
        QTest::addColumn<bool>("keep_settings");
        QTest::newRow("plain write") << false;
        QTest::newRow("keeping saved settings") << true;
    }
    void elf_row_is_written_as_its_image() {
        QFETCH(bool, keep_settings);
        const QByteArray flash = with_table(random_bytes(BENCH_FLASH_BYTES, 7));
        BoardBench bench(flash, "esp32");
        FlasherWindow& w = *bench.window;
        const QString image = bench.path("direct.bin");
        QVERIFY(convert("esp32", test_elf::path("esp32_app"), image));

        bench.fixture.prompts->file_to_choose = test_elf::path("esp32_app");
        w.file_table->add_file_btn->click();
        QCOMPARE(w.file_table->file_rows.size(), 1);
        QTest::keyClicks(w.file_table->file_rows.front()->addr_edit, "0x10000");
        w.file_edit->clear();
        w.board_care->keep_settings_cb->setChecked(keep_settings);
        w.flash_btn->click();
        QTRY_VERIFY_WITH_TIMEOUT(window_idle(w), BOARD_RUN_LIMIT_MS);

        const QString log = w.log->toPlainText();
        QVERIFY2(log.contains(" elf2image -o ") && !log.contains("== Failed"), qPrintable(log));
        QVERIFY(!file_bytes(image).isEmpty());
        // The write erases whole sectors: past the image's end, its last one
        // is blank; everything else is as it was.
        const QByteArray written = file_bytes(image);
        const qsizetype end = 0x10000 + written.size();
        const qsizetype sector_end = (end + 0xFFF) & ~qsizetype(0xFFF);
        const QByteArray now = bench.flash();
        QCOMPARE(now.mid(0x10000, written.size()), written);
        QCOMPARE(now.mid(end, sector_end - end), QByteArray(sector_end - end, '\xFF'));
        QCOMPARE(now.left(0x10000), flash.left(0x10000));
        QCOMPARE(now.mid(sector_end), flash.mid(sector_end));
        // The firmware written is the one the monitor decodes with.
        QCOMPARE(w.monitor_pane->elf(), test_elf::path("esp32_app"));
    }

    // An ELF file that is not one stops the run before anything is written.
    void unreadable_elf_writes_nothing() {
        const QByteArray flash = random_bytes(BENCH_FLASH_BYTES, 8);
        BoardBench bench(flash, "esp32");
        FlasherWindow& w = *bench.window;
        put_file(bench.path("broken.elf"), "not an ELF file");
        w.file_edit->setText(bench.path("broken.elf"));
        w.addr_edit->setText("0x10000");
        w.flash_btn->click();
        QTRY_VERIFY_WITH_TIMEOUT(window_idle(w), BOARD_RUN_LIMIT_MS);
        const QString log = w.log->toPlainText();
        QVERIFY2(log.contains("== Failed") && !log.contains("write_flash"), qPrintable(log));
        QCOMPARE(bench.flash(), flash);
    }

    // Board info reads what the board is and how it is secured, writes
    // nothing, and sums it up; a chip that does not report its security
    // state gets what could be read and no success.
    void board_info_reads_without_writing_data() {
        QTest::addColumn<QString>("chip");
        QTest::addColumn<QStringList>("summary");
        QTest::addColumn<bool>("complete");
        QTest::newRow("ESP32-C3 with Secure Boot on")
            << "esp32c3"
            << QStringList{"==   Chip is ESP32-C3",
                           "==   Features: ",
                           "==   Crystal is ",
                           "==   MAC: ",
                           "==   Detected flash size: 1MB",
                           "==   Secure Boot: Enabled",
                           "==   Flash Encryption: Disabled",
                           "==   Key Purposes: ",
                           "==   Secure Download Mode: Disabled"}
            << true;
        QTest::newRow("ESP32: no security state to report")
            << "esp32"
            << QStringList{"==   Chip is ESP32", "==   MAC: ", "==   Detected flash size: 1MB"}
            << false;
    }
    void board_info_reads_without_writing() {
        QFETCH(QString, chip);
        QFETCH(QStringList, summary);
        QFETCH(bool, complete);
        const QByteArray flash = random_bytes(BENCH_FLASH_BYTES, 9);
        BoardBench bench(
            flash, chip.toStdString(), false, vchip::Console::kUart,
            [&](vchip::Options& board) { board.security.secure_boot = chip == "esp32c3"; });
        FlasherWindow& w = *bench.window;
        w.board_care->board_info->board_info_btn->click();
        QTRY_VERIFY_WITH_TIMEOUT(window_idle(w), BOARD_RUN_LIMIT_MS);

        const QString log = w.log->toPlainText();
        const qsizetype start = log.lastIndexOf("\n== Board info:\n");
        QVERIFY2(start >= 0, qPrintable(log));
        const QString shown = log.mid(start);
        for (const QString& line : summary) {
            QVERIFY2(shown.contains("\n" + line), qPrintable(line + "\n" + shown));
        }
        QCOMPARE(shown.contains("== Not everything was read"), !complete);
        QCOMPARE(log.contains("== Failed"), !complete);
        QVERIFY(log.contains(" get_security_info"));
        QCOMPARE(bench.flash(), flash);
    }
};

QTEST_MAIN(BoardElfTest)
#include "test_board_elf.moc"
