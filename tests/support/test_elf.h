#pragma once

// The ELF files tests/support/elf builds, their symbols as the compiler's
// nm lists them, and the source lines of app.c. A test defines
// TEST_ELF_DIR (the folder they are built in) and TEST_ELF_SOURCE (app.c).

#include <QFile>
#include <QString>

#include <map>
#include <utility>

namespace test_elf {

inline QString path(const QString& name) {
    return QString(TEST_ELF_DIR "/%1.elf").arg(name);
}

inline std::map<QString, quint32> symbols(const QString& name) {
    QFile file(QString(TEST_ELF_DIR "/%1.symbols").arg(name));
    std::map<QString, quint32> table;
    if (!file.open(QIODevice::ReadOnly)) {
        qFatal("no symbols for %s", qPrintable(name));
    }
    for (const QByteArray& line : file.readAll().split('\n')) {
        const QList<QByteArray> fields = line.split(' ');
        if (fields.size() == 3) {
            table[QString(fields[2])] = fields[0].toUInt(nullptr, 16);
        }
    }
    return table;
}

inline QString source() {
    return TEST_ELF_SOURCE;
}

// The lines of app.c that `function` spans (1-based): from its definition
// to its closing brace. The compiler puts its first instruction on one of
// them (which one depends on the architecture's prologue).
inline std::pair<int, int> function_lines(const QString& function) {
    QFile file(source());
    if (!file.open(QIODevice::ReadOnly)) {
        qFatal("cannot read %s", qPrintable(source()));
    }
    const QList<QByteArray> lines = file.readAll().split('\n');
    for (qsizetype first = 0; first < lines.size(); ++first) {
        if (lines[first].contains(" void " + function.toUtf8() + "(")) {
            qsizetype last = first;
            while (last + 1 < lines.size() && !lines[last].startsWith('}') &&
                   !lines[last].endsWith('}')) {
                ++last;
            }
            return {int(first + 1), int(last + 1)};
        }
    }
    qFatal("no %s in %s", qPrintable(function), qPrintable(source()));
}

// Whether `text` is the line ESP-IDF's monitor shows under `address` at
// the start of `function`: "0x...: function at app.c:line".
inline bool is_decoded_line(const QString& text, quint32 address, const QString& function) {
    const QString prefix =
        QString("0x%1: %2 at %3:").arg(address, 8, 16, QChar('0')).arg(function, source());
    if (!text.startsWith(prefix)) {
        return false;
    }
    bool number = false;
    const int line = text.mid(prefix.size()).toInt(&number);
    const auto [first, last] = function_lines(function);
    return number && line >= first && line <= last;
}

}  // namespace test_elf
