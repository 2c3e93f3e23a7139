#pragma once

#include <QString>

// A path in the platform's normal form: native separators, no repeated
// separators, no "." parts, no trailing separator. ".." stays: folding
// "dir/.." away names another file when dir is a symbolic link.
QString normal_native_path(const QString& path);
