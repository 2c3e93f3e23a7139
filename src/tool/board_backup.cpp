/*
 * Helpers for backing up a board's flash: taking the MAC from tool output, proposing a file name
 * from chip, MAC and date, and hashing a file with SHA-256. Each stands alone, and a failure gives
 * an empty result rather than an error.
 */
#include "tool/board_backup.h"

#include <QCryptographicHash>
#include <QFile>
#include <QRegularExpression>

QString last_reported_mac(const QString& output) {
    static const QRegularExpression mac_line(
        QStringLiteral("^MAC: ((?:[0-9A-Fa-f]{2}:){5}[0-9A-Fa-f]{2})\\s*$"),
        QRegularExpression::MultilineOption);
    QString mac;
    // Every match is walked, so the last MAC line wins, lower-cased; no match leaves the string
    // empty.
    for (const QRegularExpressionMatch& match : mac_line.globalMatch(output)) {
        mac = match.captured(1).toLower();
    }
    return mac;
}

QString suggested_backup_name(const QString& chip, const QString& mac, const QDate& date) {
    QStringList parts = {chip.isEmpty() ? QStringLiteral("flash") : chip};
    if (!mac.isEmpty()) {
        parts << QString(mac).remove(':');
    }
    parts << date.toString(Qt::ISODate);
    // For example, chip esp32 and MAC aa:bb:cc:dd:ee:ff give esp32_aabbccddeeff_ followed by the
    // ISO date and .bin.
    return parts.join('_') + ".bin";
}

FileDigest file_digest(const QString& path) {
    FileDigest digest;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        return digest;
    }
    QCryptographicHash hash(QCryptographicHash::Sha256);
    // addData reads the open file to its end; on a read failure the digest comes back before
    // readable, size or hash are set.
    if (!hash.addData(&file)) {
        return digest;
    }
    digest.readable = true;
    digest.size = file.size();
    digest.sha256_hex = hash.result().toHex();
    return digest;
}
