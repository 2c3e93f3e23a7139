#pragma once

#include <QStringList>

// The firmware field's address choices; the file table's rows offer them too.
inline const QStringList ADDRESS_PRESETS = {
    "Merged/combined image @ 0x0 (common for 'merged.bin')",
    "App image @ 0x10000 (common for Arduino/PlatformIO app.bin)",
    "Custom address",
};
