/*
 * Looks under a home folder for a PlatformIO environment's Python and its esptool script, by
 * testing fixed relative paths for an existing regular file.
 */
#include "tool/platformio.h"

#include <QDir>
#include <QFileInfo>
#include <QStringList>

namespace {

// Tried in this order, and the first existing file wins: the Windows layout first, then python,
// then python3.
const QList<QStringList> PYTHON_CANDIDATES = {
    {".platformio", "penv", "Scripts", "python.exe"},
    {".platformio", "penv", "bin", "python"},
    {".platformio", "penv", "bin", "python3"},
};
const QStringList SCRIPT_CANDIDATE = {".platformio", "packages", "tool-esptoolpy", "esptool.py"};

QString under_home(const QString& home, const QStringList& parts) {
    return QDir::toNativeSeparators(home) + QDir::separator() + parts.join(QDir::separator());
}

}  // namespace

PlatformioPaths find_platformio(const QString& home) {
    PlatformioPaths found;
    for (const QStringList& candidate : PYTHON_CANDIDATES) {
        const QString path = under_home(home, candidate);
        // isFile rejects directories and missing paths alike.
        if (QFileInfo(path).isFile()) {
            found.python = path;
            break;
        }
    }
    const QString script = under_home(home, SCRIPT_CANDIDATE);
    if (QFileInfo(script).isFile()) {
        found.script = script;
    }
    return found;
}
