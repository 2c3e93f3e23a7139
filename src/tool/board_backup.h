#pragma once

#include <QByteArray>
#include <QDate>
#include <QString>

// Naming and checking a copy of a board's flash.

// The MAC the output last printed ("MAC: 24:0a:c4:12:34:56"), lower case;
// empty when it printed none.
QString last_reported_mac(const QString& output);

// "esp32c3_240ac4123456_2026-12-14.bin"; without the MAC part when it is
// unknown.
QString suggested_backup_name(const QString& chip, const QString& mac, const QDate& date);

struct FileDigest {
    bool readable = false;
    qint64 size = 0;
    QByteArray sha256_hex;
};
FileDigest file_digest(const QString& path);
