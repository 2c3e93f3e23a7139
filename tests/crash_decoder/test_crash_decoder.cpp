// The crash decoder on ELF files built for a RISC-V and an Xtensa chip:
// functions and lines the compiler's symbol table and the source agree on,
// addresses outside the code left alone, and a report decoded the same
// however the serial reads cut it.

#include <QTest>

#include <stdexcept>

#include "crash_decoder/crash_lines.h"
#include "crash_decoder/elf_symbols.h"
#include "support/test_elf.h"

namespace {

QString hex(quint32 value) {
    return QString("0x%1").arg(value, 8, 16, QChar('0'));
}

}  // namespace

class CrashDecoderTest : public QObject {
    Q_OBJECT

  private slots:
    void locates_code_addresses_data() {
        QTest::addColumn<QString>("elf");
        QTest::newRow("ESP32-C3 (RISC-V)") << "esp32c3_app";
        QTest::newRow("ESP32 (Xtensa)") << "esp32_app";
    }
    void locates_code_addresses() {
        QFETCH(QString, elf);
        const crash_decoder::ElfSymbols symbols(test_elf::path(elf).toStdString());
        const auto table = test_elf::symbols(elf);
        for (const QString function : {"store_through", "app_main", "count_in_ram"}) {
            const quint32 address = table.at(function);
            const auto location = symbols.locate(address);
            QVERIFY2(location, qPrintable(function));
            const QString line =
                QString::fromStdString(crash_decoder::describe(address, *location));
            QVERIFY2(test_elf::is_decoded_line(line, address, function), qPrintable(line));
        }
        // Data, and addresses the file has nothing at, are no code.
        QVERIFY(!symbols.locate(table.at("counter")));
        QVERIFY(!symbols.locate(table.at("greeting")));
        QVERIFY(!symbols.locate(0x40000400));
        QVERIFY(!symbols.locate(0));
    }

    void refuses_a_file_it_cannot_read_data() {
        QTest::addColumn<QString>("file");
        QTest::newRow("missing") << "/nonexistent/firmware.elf";
        QTest::newRow("not an ELF file") << TEST_ELF_SOURCE;
    }
    void refuses_a_file_it_cannot_read() {
        QFETCH(QString, file);
        try {
            crash_decoder::ElfSymbols symbols(file.toStdString());
            QFAIL("read as an ELF file");
        } catch (const std::runtime_error& failure) {
            QVERIFY2(QString(failure.what()).contains(file), failure.what());
        }
    }

    // Every place a read can end, in the middle of an address included,
    // gives the same output: the line as it came, decoded once after it.
    void decodes_each_line_once_however_it_is_cut() {
        const crash_decoder::ElfSymbols symbols(test_elf::path("esp32_app").toStdString());
        const auto table = test_elf::symbols("esp32_app");
        const quint32 pc = table.at("store_through");
        const quint32 caller = table.at("app_main");
        const QString backtrace = "Backtrace: " + hex(pc) + ":0x3ffb0f40 " + hex(caller) +
                                  ":0x3ffb0f60 0x40000400:0x3ffb0f80 |<-CORRUPTED\r\n";
        const QString report =
            "Guru Meditation Error: Core  0 panic'ed (StoreProhibited). "
            "Exception was unhandled.\r\n" +
            backtrace + "Rebooting...\r\n";
        const std::string text = report.toStdString();
        const std::string whole = crash_decoder::CrashLineDecoder(symbols).feed(text);
        const QStringList lines = QString::fromStdString(whole).split('\n');
        QCOMPARE(lines.size(), 6);  // the report's 3, 2 decoded, and after the last newline
        QCOMPARE(lines[1] + "\n", backtrace);
        QVERIFY2(test_elf::is_decoded_line(lines[2], pc, "store_through"), qPrintable(lines[2]));
        QVERIFY2(test_elf::is_decoded_line(lines[3], caller, "app_main"), qPrintable(lines[3]));
        QCOMPARE(lines[4], "Rebooting...\r");
        for (std::size_t cut = 0; cut <= text.size(); ++cut) {
            crash_decoder::CrashLineDecoder decoder(symbols);
            std::string shown = decoder.feed(std::string_view(text).substr(0, cut));
            // Nothing waits for the line's end: what arrived is shown at once.
            QVERIFY(whole.starts_with(shown));
            QVERIFY(shown.size() >= cut);
            shown += decoder.feed(std::string_view(text).substr(cut));
            QCOMPARE(shown, whole);
        }
    }
};

QTEST_GUILESS_MAIN(CrashDecoderTest)
#include "test_crash_decoder.moc"
