#include "tool/command_prefix.h"

#include <QDir>
#include <QFileInfo>
#include <QStandardPaths>

#include "tool/normal_path.h"
#include "tool/worker_protocol.h"

namespace {

QString own_executable_path() {
    // Read from the kernel: the worker and self-test have no application
    // object to ask.
    return QFileInfo(QStringLiteral("/proc/self/exe")).canonicalFilePath();
}

// The trimmed text as a cleaned native path when it names a regular file;
// empty otherwise. Quotes stay: a quoted path names no file.
QString existing_file(const QString& text) {
    const QString trimmed = text.trimmed();
    if (trimmed.isEmpty() || !QFileInfo(trimmed).isFile()) {
        return {};
    }
    return normal_native_path(trimmed);
}

}  // namespace

QStringList bundled_tool_prefix() {
    return {own_executable_path(), QString::fromLatin1(WORKER_ROLE_WORD)};
}

QString _home() {
    return QDir::homePath();
}

QString default_interpreter() {
    for (const QString& name : {QStringLiteral("python3"), QStringLiteral("python")}) {
        const QString found = QStandardPaths::findExecutable(name);
        if (!found.isEmpty()) {
            return found;
        }
    }
    return QStringLiteral("python3");
}

QStringList esptool_prefix(const PrefixChoice& choice) {
    if (choice.bundled) {
        return bundled_tool_prefix();
    }
    QString interpreter = existing_file(choice.python_text);
    if (interpreter.isEmpty()) {
        interpreter = default_interpreter();
    }
    if (choice.use_script) {
        const QString script = existing_file(choice.script_text);
        if (!script.isEmpty()) {
            return {interpreter, script};
        }
    }
    return {interpreter, QStringLiteral("-m"), QStringLiteral("esptool")};
}
