/*
 * Normalizes a path as text: it splits on '/', drops empty and "." parts, keeps a leading slash,
 * and puts native separators back.
 */
#include "tool/normal_path.h"

#include <QDir>
#include <QStringList>

QString normal_native_path(const QString& path) {
    const QString generic = QDir::fromNativeSeparators(path);
    QStringList parts = generic.split('/', Qt::SkipEmptyParts);
    parts.removeAll(QStringLiteral("."));
    QString normal = (generic.startsWith('/') ? QStringLiteral("/") : QString()) + parts.join('/');
    // For example, "" or "./" leaves no parts, so the result is ".".
    if (normal.isEmpty()) {
        normal = QStringLiteral(".");
    }
    return QDir::toNativeSeparators(normal);
}
