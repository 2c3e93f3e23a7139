// The lines "Board info" sums up, from flash_id's and get_security_info's
// output as esptool 4.11 prints it.

#include <QTest>

#include "tool/board_facts.h"

// Each row pairs captured esptool output with the exact lines board_facts should return, in order.
class BoardFactsTest : public QObject {
    Q_OBJECT

  private slots:
    void facts_data() {
        QTest::addColumn<QString>("output");
        QTest::addColumn<QStringList>("facts");
        // Progress lines such as "Connecting..." and "Uploading stub..." are in this output but
        // not in chip, so the rows also show which lines are dropped.
        const QString flash_id =
            "esptool.py v4.11.0\nSerial port /dev/ttyUSB0\nConnecting...\n"
            "Detecting chip type... ESP32-C3\n"
            "Chip is ESP32-C3 (QFN32) (revision v0.4)\n"
            "Features: WiFi, BLE, Embedded Flash 4MB (XMC)\nCrystal is 40MHz\n"
            "MAC: 58:cf:79:00:00:01\nUploading stub...\nManufacturer: 20\nDevice: 4016\n"
            "Detected flash size: 4MB\nHard resetting via RTS pin...\n";
        const QStringList chip = {"Chip is ESP32-C3 (QFN32) (revision v0.4)",
                                  "Features: WiFi, BLE, Embedded Flash 4MB (XMC)",
                                  "Crystal is 40MHz",
                                  "MAC: 58:cf:79:00:00:01",
                                  "Manufacturer: 20",
                                  "Device: 4016",
                                  "Detected flash size: 4MB"};
        QTest::newRow("flash_id alone") << flash_id << chip;
        // The appended run repeats flash_id's first eight lines (section 0 to 7, up to the MAC
        // line), yet the chip's lines appear once in the expected list. The headers and the Flags,
        // Chip ID and API Version lines are dropped, and indented key lines come back trimmed.
        // "Secure Download Mode: Disabled" is expected even though the output never prints it.
        QTest::newRow("then get_security_info, the chip's lines once")
            << flash_id + "\n== Running: x get_security_info\n" + flash_id.section('\n', 0, 7) +
                   "\nSecurity Information:\n=====================\n"
                   "Flags: 0x00000001 (0b1)\nKey Purposes: (9, 0, 0, 0, 0, 0, 12)\n"
                   "  BLOCK_KEY0 - SECURE_BOOT_DIGEST0\n  BLOCK_KEY1 - USER/EMPTY\n"
                   "Chip ID: 5\nAPI Version: 0\nSecure Boot: Enabled\n"
                   "Flash Encryption: Disabled\n"
                   "SPI Boot Crypt Count (SPI_BOOT_CRYPT_CNT): 0x0\n"
            << chip + QStringList{"Key Purposes: (9, 0, 0, 0, 0, 0, 12)",
                                  "BLOCK_KEY0 - SECURE_BOOT_DIGEST0",
                                  "BLOCK_KEY1 - USER/EMPTY",
                                  "Secure Boot: Enabled",
                                  "Flash Encryption: Disabled",
                                  "SPI Boot Crypt Count (SPI_BOOT_CRYPT_CNT): 0x0",
                                  "Secure Download Mode: Disabled"};
        // Here "Secure Download Mode: Enabled" is expected from the chip line alone.
        QTest::newRow("a board in Secure Download Mode")
            << "Connecting...\nChip is ESP32-S3 in Secure Download Mode\nA fatal error occurred\n"
            << QStringList{"Chip is ESP32-S3 in Secure Download Mode",
                           "Secure Download Mode: Enabled"};
        // Output with no facts gives an empty list, not the error line.
        QTest::newRow("nothing read") << "A fatal error occurred: Failed to connect\n"
                                      << QStringList{};
    }
    void facts() {
        QFETCH(QString, output);
        QFETCH(QStringList, facts);
        // The whole list is compared, so order and repeats both count.
        QCOMPARE(board_facts(output), facts);
    }
};

QTEST_GUILESS_MAIN(BoardFactsTest)
#include "test_board_facts.moc"
