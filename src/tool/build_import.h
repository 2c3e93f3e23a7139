#pragma once

#include <QString>
#include <QStringList>
#include <optional>

#include "tool/flash_rows.h"

// What a build system left behind, read into rows at their addresses and the
// settings the build names: an ESP-IDF build folder, flasher_args.json or
// flash_args; a PlatformIO build folder; an Arduino IDE export; an ESP Web
// Tools manifest.json.
struct ImportedBuild {
    FlashRows rows;       // paths absolute
    QString chip;         // a word of CHIPS ("esp32s3"), empty when the build names none
    QString flash_mode;   // "dio", ... empty when not named
    QString flash_freq;   // "80m", ...
    QString flash_size;   // "4MB", ...
    QString description;  // what was read, for the log: "ESP-IDF build (…/flasher_args.json)"
    QStringList notes;    // further lines for the log (before/after/stub the build names, ...)
    // The application's ELF file the build left, for decoding crash
    // reports; empty when none was found.
    QString elf;
    // Where the build puts its partition table, when it has one.
    std::optional<quint32> partition_table_offset;
};

struct ImportOutcome {
    std::optional<ImportedBuild> build;
    // One line naming the file and what was wrong, when `build` is empty.
    QString error;
};

// `path` is a file or a folder. `chip` is the chip selected in the window (a
// word of CHIPS, may be empty): it picks a manifest's build and the
// bootloader address where the build itself does not say.
ImportOutcome import_build(const QString& path, const QString& chip);
