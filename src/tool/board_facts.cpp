/*
 * Picks out of esptool's printed output the lines that describe the board. Each distinct trimmed
 * line is kept once, in the order it was first seen. One made-up Secure Download Mode line is
 * added last when the output is enough to tell.
 */
#include "tool/board_facts.h"

#include <QRegularExpression>

QStringList board_facts(const QString& output) {
    // esptool 4.11's wording; both commands repeat the chip's lines.
    static const QRegularExpression fact(QStringLiteral(
        "^\\s*(Chip is |Features: |Crystal is |MAC: |Manufacturer: |Device: |"
        "Detected flash size: |Flash Encryption: |Secure Boot|SPI Boot Crypt Count|"
        "Key Purposes: |BLOCK_KEY\\d+ - |JTAG: |USB Access: |Dcache in UART|Icache in UART)"));
    QStringList facts;
    bool security_read = false;
    bool secure_download = false;
    for (const QString& raw : output.split('\n')) {
        const QString line = raw.trimmed();
        security_read = security_read || line.startsWith("Secure Boot: ");
        secure_download = secure_download || line.endsWith(" in Secure Download Mode");
        // A line printed by both commands matches twice, and the contains check keeps only its
        // first copy.
        if (fact.match(line).hasMatch() && !facts.contains(line)) {
            facts << line;
        }
    }
    // esptool names that mode only when connecting to a chip in it.
    if (secure_download) {
        facts << QStringLiteral("Secure Download Mode: Enabled");
    } else if (security_read) {
        facts << QStringLiteral("Secure Download Mode: Disabled");
    }
    return facts;
}
