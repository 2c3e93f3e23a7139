// An Arduino IDE export: <sketch>.ino.bootloader.bin, .ino.partitions.bin
// and .ino.bin, or the one .ino.merged.bin that starts at 0x0.
#include <QDir>
#include <QFileInfo>
#include <QSet>

#include "tool/build_import_support.h"

namespace {

constexpr quint32 PARTITION_TABLE_ADDRESS = 0x8000;

}  // namespace

ImportOutcome import_arduino_folder(const QString& folder, const QString& chip) {
    const QDir dir(folder);
    QSet<QString> sketches;
    for (const QString& name :
         dir.entryList({"*.ino.bin", "*.ino.merged.bin", "*.ino.bootloader.bin"}, QDir::Files)) {
        // The sketch name is everything before the first ".ino.", so "blink.ino.bin" and
        // "blink.ino.merged.bin" both count as "blink"; two different names mean two sketches'
        // exports.
        sketches.insert(name.left(name.indexOf(".ino.")));
    }
    if (sketches.isEmpty()) {
        return import_failure(folder, "holds no <sketch>.ino.bin");
    }
    if (sketches.size() > 1) {
        // QSet order is unspecified, so the names are sorted to give the error a stable list.
        QStringList names = sketches.values();
        names.sort();
        return import_failure(folder, "holds the exports of several sketches (" + names.join(", ") +
                                          "): choose one file");
    }
    const QString sketch = *sketches.begin();
    const auto file = [&](const QString& suffix) { return dir.absoluteFilePath(sketch + suffix); };
    // The separate layout needs all three files; if any one is missing, only a merged image can be
    // used.
    const bool separate = QFileInfo(file(".ino.bootloader.bin")).isFile() &&
                          QFileInfo(file(".ino.partitions.bin")).isFile() &&
                          QFileInfo(file(".ino.bin")).isFile();
    const bool merged = QFileInfo(file(".ino.merged.bin")).isFile();

    ImportedBuild build;
    build.description = "Arduino IDE export of " + sketch + " (" + shown_path(folder) + ")";
    if (separate) {
        // The bootloader's address comes from its image header, or else from the selected chip;
        // with neither, the build cannot be placed.
        const auto bootloader = bootloader_place(build, file(".ino.bootloader.bin"), chip);
        if (!bootloader) {
            return import_failure(file(".ino.bootloader.bin"),
                                  "its header names no chip this program knows: select the chip "
                                  "so that the bootloader's address is known");
        }
        // The app goes where the table's factory or ota_0 partition starts, or at 0x10000 with a
        // note when the table cannot tell.
        const quint32 app = app_place(build, file(".ino.partitions.bin"), PARTITION_TABLE_ADDRESS);
        build.rows << FlashRow{true, *bootloader, file(".ino.bootloader.bin")}
                   << FlashRow{true, PARTITION_TABLE_ADDRESS, file(".ino.partitions.bin")}
                   << FlashRow{true, app, file(".ino.bin")};
        // boot_app0.bin is optional; its address is the OTA data partition's offset in the table,
        // or 0xe000.
        if (const QString ota = dir.absoluteFilePath("boot_app0.bin"); QFileInfo(ota).isFile()) {
            build.rows << FlashRow{
                true, ota_data_place(file(".ino.partitions.bin"), PARTITION_TABLE_ADDRESS), ota};
        }
        if (merged) {
            build.notes << "Took the separate files; " + sketch +
                               ".ino.merged.bin holds the same build as one image for 0x0.";
        }
    } else if (merged) {
        build.rows << FlashRow{true, 0, file(".ino.merged.bin")};
        // Here it reads the merged image's header to name the build's chip; the image's place is
        // already fixed at 0x0.
        bootloader_place(build, file(".ino.merged.bin"), chip);
    } else {
        return import_failure(folder, "has neither " + sketch + ".ino.merged.bin nor all of " +
                                          sketch +
                                          ".ino.bootloader.bin, .ino.partitions.bin and "
                                          ".ino.bin");
    }
    for (FlashRow& row : build.rows) {
        row.path = QDir::cleanPath(row.path);
    }
    // Rows are sorted by address, and a stable sort keeps insertion order among equal addresses.
    sort_rows(build.rows);
    return {build, {}};
}
