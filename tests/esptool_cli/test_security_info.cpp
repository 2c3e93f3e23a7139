// get_security_info: esptool's report from a flag word and key purposes,
// and the command against the simulated chips, which answer as their ROMs
// do (the ESP8266 and ESP32 not at all).

#include <QTest>

#include <sstream>

#include "esptool/base/errors.h"
#include "esptool/cli/cli.h"
#include "esptool/commands/security_info.h"
#include "sim/virtual_chip.h"

namespace {

// What get_security_info prints between the connection's lines and --after's.
QString report_of(const std::string& out) {
    // Cuts the text from "\nSecurity Information:" up to "Staying in bootloader.", keeping the
    // leading newline that the expected reports begin with. If either marker is absent, the whole
    // output is returned, so a mismatch shows everything printed.
    const QString text = QString::fromStdString(out);
    const qsizetype start = text.indexOf("\nSecurity Information:");
    const qsizetype end = text.indexOf("Staying in bootloader.");
    return start < 0 || end < 0 ? text : text.mid(start, end - start);
}

}  // namespace

class SecurityInfoTest : public QObject {
    Q_OBJECT

  private slots:
    // A negative api_version leaves chip_id and api_version at their defaults in the SecurityInfo.
    void prints_esptools_report_data() {
        QTest::addColumn<QString>("chip");
        QTest::addColumn<quint32>("flags");
        QTest::addColumn<int>("crypt_count");
        QTest::addColumn<QByteArray>("purposes");
        QTest::addColumn<int>("api_version");  // -1: the short reply, no chip id
        QTest::addColumn<QString>("report");

        // 0x7FF sets the eleven low bits, printed as "0b11111111111". The tuple lists all seven
        // purpose bytes, while the lines below name six key blocks.
        QTest::newRow("ESP32-S3, everything on")
            << "esp32s3" << 0x7FFu << 1 << QByteArray("\x04\x09\x05\x02\x0D\x01\x00", 7) << 1
            << "\nSecurity Information:\n=====================\n"
               "Flags: 0x000007ff (0b11111111111)\n"
               "Key Purposes: (4, 9, 5, 2, 13, 1, 0)\n"
               "  BLOCK_KEY0 - XTS_AES_128_KEY\n  BLOCK_KEY1 - SECURE_BOOT_DIGEST0\n"
               "  BLOCK_KEY2 - HMAC_DOWN_ALL\n  BLOCK_KEY3 - XTS_AES_256_KEY_1\n"
               "  BLOCK_KEY4 - UNKNOWN\n  BLOCK_KEY5 - RESERVED\n"
               "Chip ID: 9\nAPI Version: 1\n"
               "Secure Boot: Enabled\nSecure Boot Aggressive key revocation: Enabled\n"
               "Secure Boot Key Revocation Status:\n\n"
               "\tSecure Boot Key0 is Revoked\n\n\tSecure Boot Key1 is Revoked\n\n"
               "\tSecure Boot Key2 is Revoked\n\n"
               "Flash Encryption: Enabled\nSPI Boot Crypt Count (SPI_BOOT_CRYPT_CNT): 0x1\n"
               "Dcache in UART download mode: Disabled\nIcache in UART download mode: Disabled\n"
               "JTAG: Permanently Disabled\nUSB Access: Disabled\n";
        // Three bits of the count set: encryption on.
        QTest::newRow("ESP32-C3, Secure Boot and encryption, JTAG soft-disabled")
            << "esp32c3" << 0x241u << 7 << QByteArray(7, '\0') << 0
            << "\nSecurity Information:\n=====================\n"
               "Flags: 0x00000241 (0b1001000001)\n"
               "Key Purposes: (0, 0, 0, 0, 0, 0, 0)\n"
               "  BLOCK_KEY0 - USER/EMPTY\n  BLOCK_KEY1 - USER/EMPTY\n  BLOCK_KEY2 - USER/EMPTY\n"
               "  BLOCK_KEY3 - USER/EMPTY\n  BLOCK_KEY4 - USER/EMPTY\n  BLOCK_KEY5 - USER/EMPTY\n"
               "Chip ID: 5\nAPI Version: 0\n"
               "Secure Boot: Enabled\nFlash Encryption: Enabled\n"
               "SPI Boot Crypt Count (SPI_BOOT_CRYPT_CNT): 0x7\n"
               "Dcache in UART download mode: Disabled\nJTAG: Software Access Disabled\n";
        // Two bits set: encryption was turned on and off again.
        QTest::newRow("ESP32-C2, no key blocks, even crypt count")
            << "esp32c2" << 0u << 3 << QByteArray(7, '\0') << 0
            << "\nSecurity Information:\n=====================\nFlags: 0x00000000 (0b0)\n"
               "Chip ID: 12\nAPI Version: 0\nSecure Boot: Disabled\nFlash Encryption: Disabled\n"
               "SPI Boot Crypt Count (SPI_BOOT_CRYPT_CNT): 0x3\n";
    }
    // Fills the SecurityInfo field by field and prints it without any chip or connection, so only
    // the formatting is under test.
    void prints_esptools_report() {
        QFETCH(QString, chip);
        QFETCH(quint32, flags);
        QFETCH(int, crypt_count);
        QFETCH(QByteArray, purposes);
        QFETCH(int, api_version);
        QFETCH(QString, report);
        esptool::SecurityInfo info;
        info.flags = flags;
        info.flash_crypt_count = static_cast<std::uint8_t>(crypt_count);
        // Reads one purpose byte per key_purposes entry, so each row's purposes array must be at
        // least that long. Every row gives 7 bytes.
        for (std::size_t key = 0; key < info.key_purposes.size(); ++key) {
            info.key_purposes[key] = static_cast<std::uint8_t>(purposes[qsizetype(key)]);
        }
        // The chip key from the row must name an entry in the chip table, or the row fails here.
        const esptool::ChipInfo* row = esptool::chip_by_key(chip.toStdString());
        QVERIFY(row != nullptr);
        if (api_version >= 0) {
            info.chip_id = row->chip_id;
            info.api_version = static_cast<std::uint32_t>(api_version);
        }
        std::ostringstream out;
        esptool::print_security_info(*row, info, out);
        QCOMPARE(QString::fromStdString(out.str()), report);
    }

    void reports_the_simulated_chip_data() {
        QTest::addColumn<QString>("chip");
        QTest::addColumn<QStringList>("options");
        // The words are matched by substring, so "boot,encryption" enables both Secure Boot and
        // flash encryption.
        QTest::addColumn<QString>("security");  // the eFuses burnt: boot, encryption, download
        QTest::addColumn<QString>("report");    // or the fatal error

        // Shared by the rows whose flags are all zero.
        const QString head =
            "\nSecurity Information:\n=====================\nFlags: 0x00000000 (0b0)\n";
        const QString empty_keys =
            "Key Purposes: (0, 0, 0, 0, 0, 0, 0)\n"
            "  BLOCK_KEY0 - USER/EMPTY\n  BLOCK_KEY1 - USER/EMPTY\n  BLOCK_KEY2 - USER/EMPTY\n"
            "  BLOCK_KEY3 - USER/EMPTY\n  BLOCK_KEY4 - USER/EMPTY\n  BLOCK_KEY5 - USER/EMPTY\n";
        const QString all_off =
            "Secure Boot: Disabled\nFlash Encryption: Disabled\n"
            "SPI Boot Crypt Count (SPI_BOOT_CRYPT_CNT): 0x0\n";
        QTest::newRow("ESP32-S3") << "esp32s3" << QStringList{} << ""
                                  << head + empty_keys + "Chip ID: 9\nAPI Version: 0\n" + all_off;
        QTest::newRow("ESP32-C3 on its ROM loader")
            << "esp32c3" << QStringList{"--no-stub"} << ""
            << head + empty_keys + "Chip ID: 5\nAPI Version: 1\n" + all_off;
        // The S2's ROM gives the short reply: no chip id.
        QTest::newRow("ESP32-S2") << "esp32s2" << QStringList{} << ""
                                  << head + empty_keys + all_off;
        QTest::newRow("ESP32-C2") << "esp32c2" << QStringList{} << ""
                                  << head + "Chip ID: 12\nAPI Version: 1\n" + all_off;
        // The ESP32 and ESP8266 rows expect the whole fatal message, including the error code text
        // and the hint line, in place of a report.
        QTest::newRow("ESP32 through the stub")
            << "esp32" << QStringList{} << ""
            << "Failed to get security info (result was C300: Invalid command)\nHint: ESP32 "
               "does not report its security state: only the ESP32-S2 and later chips answer "
               "this request.";
        QTest::newRow("ESP8266 on its ROM loader")
            << "esp8266" << QStringList{"--no-stub"} << ""
            << "Failed to get security info (result was 0105: The format of the received "
               "message is invalid)\nHint: ESP8266 does not report its security state: only the "
               "ESP32-S2 and later chips answer this request.";
        // The eFuses as the simulated chip burns them: Secure Boot and flash
        // encryption (the crypt count's first bit), or Secure Download Mode,
        // which esptool's report does not name.
        const QString secured =
            "Secure Boot: Enabled\nFlash Encryption: Enabled\n"
            "SPI Boot Crypt Count (SPI_BOOT_CRYPT_CNT): 0x1\n";
        QTest::newRow("ESP32-S3, Secure Boot and flash encryption")
            << "esp32s3" << QStringList{} << "boot,encryption"
            << "\nSecurity Information:\n=====================\nFlags: 0x00000001 (0b1)\n" +
                   empty_keys + "Chip ID: 9\nAPI Version: 0\n" + secured;
        QTest::newRow("ESP32-C3, Secure Boot and flash encryption, on its ROM loader")
            << "esp32c3" << QStringList{"--no-stub"} << "boot,encryption"
            << "\nSecurity Information:\n=====================\nFlags: 0x00000001 (0b1)\n" +
                   empty_keys + "Chip ID: 5\nAPI Version: 1\n" + secured;
        // Secure Download Mode changes only the flags word, to 0x4. The rest of the report matches
        // the unsecured C3 on its ROM loader.
        QTest::newRow("ESP32-C3 in Secure Download Mode")
            << "esp32c3" << QStringList{} << "download"
            << "\nSecurity Information:\n=====================\nFlags: 0x00000004 (0b100)\n" +
                   empty_keys + "Chip ID: 5\nAPI Version: 1\n" + all_off;
    }

    void reports_the_simulated_chip() {
        QFETCH(QString, chip);
        QFETCH(QStringList, options);
        QFETCH(QString, security);
        QFETCH(QString, report);
        vchip::Options board;
        board.chip = chip.toStdString();
        board.security.secure_boot = security.contains("boot");
        board.security.flash_encryption = security.contains("encryption");
        board.security.secure_download_mode = security.contains("download");
        // The simulated chip is started before the command line connects to its port.
        vchip::VirtualChip simulated(board);
        simulated.start();
        // --after no_reset makes the run end with "Staying in bootloader.", which report_of uses
        // as the end of the report.
        std::vector<std::string> args = {"--port", simulated.port_path(), "--after", "no_reset"};
        for (const QString& option : options) {
            args.push_back(option.toStdString());
        }
        args.push_back("get_security_info");
        std::ostringstream out;
        std::ostringstream err;
        std::string fatal;
        // Only FatalError is caught, so an ExitRequest escapes and fails the row.
        try {
            esptool::run_command_line(args, out, err);
        } catch (const esptool::FatalError& failure) {
            fatal = failure.what();
        }
        // On success the report and the closing line are compared. On failure the message must
        // equal the expected text and no report may have been printed.
        if (fatal.empty()) {
            QCOMPARE(report_of(out.str()), report);
            QVERIFY(out.str().ends_with("Staying in bootloader.\n"));
        } else {
            QCOMPARE(QString::fromStdString(fatal), report);
            QVERIFY(out.str().find("Security Information") == std::string::npos);
        }
    }
};

QTEST_GUILESS_MAIN(SecurityInfoTest)
#include "test_security_info.moc"
