/*
 * Turns a WritePiece into a file esptool can write. When the piece covers the source file whole,
 * the file itself is returned. Otherwise its byte range is copied into a new file under the given
 * directory. Any failure gives an error text instead of a path.
 */
#include "tool/piece_files.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

PieceFile piece_file(const WritePiece& piece, const QString& directory) {
    QFile source(piece.path);
    if (!source.open(QIODevice::ReadOnly)) {
        return {{}, piece.path + ": " + source.errorString()};
    }
    // Passing the file itself avoids a copy; this needs offset 0 and a length equal to the file's
    // size.
    if (piece.file_offset == 0 && piece.length == static_cast<quint64>(source.size())) {
        return {piece.path, {}};
    }
    if (!source.seek(static_cast<qint64>(piece.file_offset))) {
        return {{}, piece.path + ": " + source.errorString()};
    }
    const QByteArray bytes = source.read(static_cast<qint64>(piece.length));
    if (static_cast<quint64>(bytes.size()) != piece.length) {
        return {{}, piece.path + ": the file is shorter than expected"};
    }
    // Named by base name and hex address: pieces of app.bin at 0x20000 go to app_0x20000.bin. An
    // existing file of that name is truncated.
    const QString name = QStringLiteral("%1_0x%2.bin")
                             .arg(QFileInfo(piece.path).completeBaseName())
                             .arg(piece.address, 0, 16);
    const QString path = QDir(directory).filePath(name);
    QFile out(path);
    if (!out.open(QIODevice::WriteOnly | QIODevice::Truncate) || out.write(bytes) != bytes.size() ||
        !out.flush()) {
        return {{}, path + ": " + out.errorString()};
    }
    return {path, {}};
}
