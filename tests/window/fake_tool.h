#pragma once

// A stand-in for esptool: a small /bin/sh program written by the test. Each
// call first records its arguments, so tests can check what ran and in what
// order, then runs the test's script body.

#include <QCheckBox>
#include <QFile>
#include <QLineEdit>
#include <QList>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QStringList>
#include <QTemporaryDir>

#include "window/flasher_window.h"

// Picks the body's branch by the esptool command among the arguments.
inline QString by_command(const QString& erase, const QString& write, const QString& detect = "") {
    return QStringLiteral(
               "case \" $* \" in\n"
               "*\" erase_flash \"*) %1 ;;\n"
               "*\" write_flash \"*) %2 ;;\n"
               "*\" chip_id \"*) %3 ;;\n"
               "esac\n")
        .arg(erase.isEmpty() ? ":" : erase, write.isEmpty() ? ":" : write,
             detect.isEmpty() ? ":" : detect);
}

class FakeTool {
  public:
    QTemporaryDir directory;
    QString path;

    explicit FakeTool(const QString& body, bool executable = true) {
        path = directory.filePath("esptool-fake");
        // One line a call, the words separated by the unit separator, which
        // no argument here contains.
        const QString script = QStringLiteral(
                                   "#!/bin/sh\n"
                                   "printf '%s\\037' \"$@\" >> '%1'\n"
                                   "printf '\\n' >> '%1'\n")
                                   .arg(calls_path()) +
                               body;
        QFile file(path);
        if (file.open(QIODevice::WriteOnly)) {
            file.write(script.toUtf8());
        }
        file.close();
        QFile::Permissions permissions = QFile::ReadOwner | QFile::WriteOwner;
        if (executable) {
            permissions |= QFile::ExeOwner;
        }
        file.setPermissions(permissions);
    }

    QString calls_path() const { return directory.filePath("calls.txt"); }

    QList<QStringList> calls() const {
        QFile file(calls_path());
        QList<QStringList> result;
        if (!file.open(QIODevice::ReadOnly)) {
            return result;
        }
        const QString text = QString::fromUtf8(file.readAll());
        for (const QString& line : text.split('\n', Qt::SkipEmptyParts)) {
            QStringList words = line.split(QChar(0x1f));
            words.removeLast();
            result << words;
        }
        return result;
    }

    // The window runs this program as its external interpreter: the calls
    // then start with "-m esptool".
    void use_in(FlasherWindow& window) const {
        window.bundled_tool_cb->setChecked(false);
        window.use_script_cb->setChecked(false);
        window.esptool_python_edit->setText(path);
    }
};

inline bool window_idle(const FlasherWindow& window) {
    return window._proc->state() == QProcess::NotRunning && !window.stop_btn->isEnabled();
}

// The lines the window wrote itself ("== ..."), in order.
inline QStringList window_lines(const FlasherWindow& window) {
    QStringList lines;
    for (const QString& line : window.log->toPlainText().split('\n')) {
        if (line.startsWith("== ")) {
            lines << line;
        }
    }
    return lines;
}
