#pragma once

#include <QString>

// A path pasted in double quotes works: they are dropped.
QString strip_quotes(QString path);

// The path as esptool receives it: the platform's normal form, and a
// relative path that begins with '-' keeps a "./" so it is not an option.
QString firmware_argument(const QString& path);
