// The firmware's ELF file through the window and the real worker against
// the simulated chip: its crash report decoded in the board's output pane.

#include <QLineEdit>
#include <QPlainTextEdit>
#include <QProcess>
#include <QPushButton>
#include <QRegularExpression>
#include <QTest>

#include "board_bench.h"
#include "support/test_elf.h"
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
};

QTEST_MAIN(BoardElfTest)
#include "test_board_elf.moc"
