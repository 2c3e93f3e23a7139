#pragma once

#include <QString>

// A PlatformIO installation's Python and esptool script under a home folder;
// each is empty when not found.
struct PlatformioPaths {
    QString python;
    QString script;
};

PlatformioPaths find_platformio(const QString& home);
