#pragma once

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QStringList>
#include <QtEndian>

#include "tool/chip_facts.h"

// A partition table of 3072 bytes from "name:offset:size,..." with names
// nvs, otadata, phy, factory, ota_0, ota_1 and spiffs; sizes in hex.
inline QByteArray fixture_partition_table(const QString& entries) {
    const QHash<QString, QPair<quint8, quint8>> kinds = {
        {"nvs", {1, 2}},      {"otadata", {1, 0}},  {"phy", {1, 1}},      {"factory", {0, 0}},
        {"ota_0", {0, 0x10}}, {"ota_1", {0, 0x11}}, {"spiffs", {1, 0x82}}};
    QByteArray table;
    for (const QString& entry : entries.split(',')) {
        const QStringList parts = entry.split(':');
        QByteArray bytes(32, '\0');
        bytes[0] = '\xAA';
        bytes[1] = '\x50';
        bytes[2] = static_cast<char>(kinds.value(parts[0]).first);
        bytes[3] = static_cast<char>(kinds.value(parts[0]).second);
        qToLittleEndian<quint32>(parts[1].toUInt(nullptr, 16), bytes.data() + 4);
        qToLittleEndian<quint32>(parts[2].toUInt(nullptr, 16), bytes.data() + 8);
        bytes.replace(12, parts[0].size(), parts[0].toLatin1());
        table += bytes;
    }
    return table.leftJustified(3072, '\xFF');
}

// Files a test lays out in a folder, each given as "relative/path=content".
// Content "@image:<chip word>" is the start of an image for that chip (magic,
// extended header with its chip id) followed by some bytes; "@bytes:<n>" is n
// bytes that are no image; "@hex:e901" those bytes; "@table:..." a partition
// table (fixture_partition_table); "%DIR%" stands for the folder.
inline QByteArray fixture_content(const QString& content_text, const QString& folder) {
    if (content_text.startsWith("@table:")) {
        return fixture_partition_table(content_text.mid(7));
    }
    if (content_text.startsWith("@image:")) {
        QByteArray image(64, '\x11');
        image[0] = '\xE9';
        image[1] = 1;
        const ChipFacts* chip = chip_named_by_word(content_text.mid(7));
        const quint16 id =
            chip && chip->image_chip_id ? *chip->image_chip_id : content_text.mid(7).toUShort();
        image[12] = static_cast<char>(id & 0xFF);
        image[13] = static_cast<char>(id >> 8);
        return image;
    }
    if (content_text.startsWith("@hex:")) {
        return QByteArray::fromHex(content_text.mid(5).toLatin1());
    }
    if (content_text.startsWith("@bytes:")) {
        return QByteArray(content_text.mid(7).toInt(), '\x5a');
    }
    return QString(content_text).replace("%DIR%", folder).toUtf8();
}

inline bool write_fixture_files(const QString& folder, const QStringList& files) {
    for (const QString& entry : files) {
        const qsizetype equals = entry.indexOf('=');
        const QString path = QDir(folder).filePath(entry.left(equals));
        QDir().mkpath(QFileInfo(path).absolutePath());
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly)) {
            return false;
        }
        file.write(fixture_content(entry.mid(equals + 1), folder));
    }
    return true;
}
