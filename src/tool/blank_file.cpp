/*
 * Supplies a file of size 0xFF bytes, cached by size in the user's cache folder. An existing file
 * is reused only if it holds exactly that many 0xFF bytes; otherwise it is rewritten, and a
 * failure returns an empty path with a reason.
 */
#include "tool/blank_file.h"

#include <QDir>
#include <QFile>
#include <QSaveFile>
#include <QStandardPaths>

namespace {

bool holds_blank(const QString& path, quint32 size) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) && file.size() == size &&
           file.readAll() == QByteArray(static_cast<qsizetype>(size), '\xFF');
}

}  // namespace

BlankFile blank_file(quint32 size) {
    const QString folder = QStandardPaths::writableLocation(QStandardPaths::CacheLocation);
    if (folder.isEmpty() || !QDir().mkpath(folder)) {
        return {{}, "there is no cache folder to keep it in"};
    }
    const QString path =
        QDir(folder).filePath(QString("blank-0x%1.bin").arg(QString::number(size, 16)));
    if (holds_blank(path, size)) {
        return {path, {}};
    }
    // QSaveFile replaces the file only on commit, so a failed write leaves no partial file under
    // the cached name.
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly) ||
        file.write(QByteArray(static_cast<qsizetype>(size), '\xFF')) != size || !file.commit()) {
        return {{}, QDir::toNativeSeparators(path) + " cannot be written: " + file.errorString()};
    }
    return {path, {}};
}
