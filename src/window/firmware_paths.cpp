/*
 * Turns a typed path into esptool's argument: surrounding double quotes are dropped, and "-fw.bin"
 * gains "./" so it is not read as an option.
 */
#include "window/firmware_paths.h"

#include <QDir>

#include "tool/normal_path.h"

QString strip_quotes(QString path) {
    while (path.startsWith('"')) {
        path.remove(0, 1);
    }
    while (path.endsWith('"')) {
        path.chop(1);
    }
    return path;
}

QString firmware_argument(const QString& path) {
    QString normal = normal_native_path(path);
    if (normal.startsWith('-')) {
        normal.prepend(QStringLiteral(".") + QDir::separator());
    }
    return normal;
}
