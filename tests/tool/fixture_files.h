#pragma once

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStringList>

#include "tool/chip_facts.h"

// Files a test lays out in a folder, each given as "relative/path=content".
// Content "@image:<chip word>" is the start of an image for that chip (magic,
// extended header with its chip id) followed by some bytes; "@bytes:<n>" is n
// bytes that are no image; "@hex:e901" those bytes; "%DIR%" stands for the folder.
inline QByteArray fixture_content(const QString& content_text, const QString& folder) {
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
