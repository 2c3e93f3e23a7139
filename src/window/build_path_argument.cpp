/*
 * Takes the first non-empty word after the program name that does not start with '-', skipping the
 * word after `--gui-smoke`, and makes it absolute against the current directory.
 */
#include "window/build_path_argument.h"

#include <QDir>

QString build_path_argument(const QStringList& arguments) {
    for (qsizetype index = 1; index < arguments.size(); ++index) {
        const QString& word = arguments.at(index);
        if (word == "--gui-smoke") {
            ++index;  // its value is the screenshot's path
            continue;
        }
        if (word.isEmpty() || word.startsWith('-')) {
            continue;
        }
        return QDir::current().absoluteFilePath(word);
    }
    return {};
}
