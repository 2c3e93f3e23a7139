#pragma once

#include <QString>
#include <QStringList>

// The words that start an esptool run: the program's own worker, or an
// external Python interpreter with esptool as a module or a script.

QStringList bundled_tool_prefix();
QString _home();

// First of python3 and python on the search path; the bare word "python3"
// when neither is there (the start then fails and the log says so).
QString default_interpreter();

struct PrefixChoice {
    bool bundled = true;
    QString python_text;
    QString script_text;
    bool use_script = false;
};
QStringList esptool_prefix(const PrefixChoice& choice);
