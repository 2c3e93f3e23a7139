// A PlatformIO build folder (.pio/build/<env>/). The Arduino framework's
// boot_app0.bin is not copied there: it is taken from the framework package
// when the project's platformio.ini says the environment uses Arduino.
#include <QDir>
#include <QFileInfo>
#include <QProcessEnvironment>
#include <QRegularExpression>

#include "tool/build_import_support.h"

namespace {

// Fixed address at which partitions.bin is written and from which it is read as a table.
constexpr quint32 PARTITION_TABLE_ADDRESS = 0x8000;

// The keys of one section of a PlatformIO ini file ("env:esp32dev"); a
// value continued on indented lines is joined with spaces.
QHash<QString, QString> ini_section(const QString& path, const QString& section) {
    QFile file(path);
    QHash<QString, QString> keys;
    if (!file.open(QIODevice::ReadOnly)) {
        return keys;
    }
    QString current;
    QString last_key;
    for (const QString& raw : QString::fromUtf8(file.readAll()).split('\n')) {
        // Everything after a ';' is dropped as a comment, even inside a value; '#' marks a comment
        // only at the start of a line.
        const QString line = raw.section(';', 0, 0).trimmed();
        if (line.isEmpty() || line.startsWith('#')) {
            continue;
        }
        // A section header switches `current` and forgets the last key, so continuation lines
        // never carry into a new section.
        if (line.startsWith('[') && line.endsWith(']')) {
            current = line.mid(1, line.size() - 2).trimmed();
            last_key.clear();
        } else if (current != section) {
            continue;
        } else if (raw.front().isSpace() && !last_key.isEmpty()) {
            keys[last_key] += ' ' + line;
        } else if (const qsizetype equals = line.indexOf('='); equals > 0) {
            last_key = line.left(equals).trimmed();
            keys[last_key] = line.mid(equals + 1).trimmed();
        }
    }
    return keys;
}

// boot_app0.bin for an environment built from the project at `project`:
// found (a path), not used by the framework (empty), or a note why not.
struct OtaDataLookup {
    QString path;
    QString note;
};

OtaDataLookup find_boot_app0(const QString& build_folder, const QString& project,
                             const QString& environment) {
    // A boot_app0.bin already in the build folder is taken first, without looking at the project.
    const QString beside = QDir(build_folder).filePath("boot_app0.bin");
    if (QFileInfo(beside).isFile()) {
        return {beside, {}};
    }
    const QString ini = QDir(project).filePath("platformio.ini");
    if (!QFileInfo(ini).isFile()) {
        return {{},
                "boot_app0.bin was not found: there is no " + shown_path(ini) +
                    " to tell whether the build uses the Arduino framework."};
    }
    // The environment's own framework key wins; otherwise the value in the shared [env] section is
    // used.
    QString framework = ini_section(ini, "env:" + environment).value("framework");
    if (framework.isEmpty()) {
        framework = ini_section(ini, "env").value("framework");
    }
    // "arduino" must be a whole word in a list separated by spaces or commas: "arduino, espidf"
    // matches, "arduinoX" does not.
    static const QRegularExpression arduino("(^|[\\s,])arduino($|[\\s,])");
    if (!arduino.match(framework).hasMatch()) {
        // A framework other than Arduino needs no boot_app0.bin, so both the path and the note are
        // empty.
        return {};
    }
    // The package folder is looked for under PLATFORMIO_CORE_DIR, then core_dir in [platformio],
    // then ~/.platformio.
    QString core = QProcessEnvironment::systemEnvironment().value("PLATFORMIO_CORE_DIR");
    if (core.isEmpty()) {
        core = ini_section(ini, "platformio").value("core_dir");
    }
    if (core.isEmpty()) {
        core = QDir::home().filePath(".platformio");
    }
    const QString package =
        QDir(core).filePath("packages/framework-arduinoespressif32/tools/partitions/boot_app0.bin");
    if (QFileInfo(package).isFile()) {
        return {QDir::cleanPath(package), {}};
    }
    return {{},
            "boot_app0.bin (for 0xe000) was not found at " + shown_path(package) +
                ": the OTA data partition is left as it is."};
}

}  // namespace

ImportOutcome import_platformio_folder(const QString& folder, const QString& chip) {
    const QDir dir(folder);
    ImportedBuild build;
    build.description = "PlatformIO build (" + shown_path(folder) + ")";
    for (const char* name : {"bootloader.bin", "partitions.bin", "firmware.bin"}) {
        if (!QFileInfo(dir.filePath(name)).isFile()) {
            return import_failure(dir.filePath(name),
                                  "no such file (a PlatformIO build folder holds "
                                  "bootloader.bin, partitions.bin and firmware.bin)");
        }
    }
    const QString bootloader = dir.filePath("bootloader.bin");
    const auto bootloader_address = bootloader_place(build, bootloader, chip);
    if (!bootloader_address) {
        return import_failure(bootloader,
                              "its header names no chip this program knows: select the chip "
                              "so that the bootloader's address is known");
    }
    build.rows << FlashRow{true, *bootloader_address, bootloader}
               << FlashRow{true, PARTITION_TABLE_ADDRESS, dir.filePath("partitions.bin")};
    // .pio/build/<env>: the project is three folders up.
    const QString environment = dir.dirName();
    // e.g. /p/.pio/build/esp32dev gives environment "esp32dev" and project /p.
    const QString project = QDir::cleanPath(dir.absoluteFilePath("../../.."));
    const OtaDataLookup ota = find_boot_app0(dir.absolutePath(), project, environment);
    if (!ota.path.isEmpty()) {
        // boot_app0.bin goes at the table's OTA data offset, or at 0xe000 when the table names
        // none.
        build.rows << FlashRow{
            true, ota_data_place(dir.filePath("partitions.bin"), PARTITION_TABLE_ADDRESS),
            ota.path};
    } else if (!ota.note.isEmpty()) {
        build.notes << ota.note;
    }
    // The app's address comes from partitions.bin, or is 0x10000 with a note when the table cannot
    // tell.
    const quint32 app = app_place(build, dir.filePath("partitions.bin"), PARTITION_TABLE_ADDRESS);
    build.rows << FlashRow{true, app, dir.filePath("firmware.bin")};
    for (FlashRow& row : build.rows) {
        // Every row's path is made absolute and clean, as ImportedBuild's rows are kept.
        row.path = QDir::cleanPath(QFileInfo(row.path).absoluteFilePath());
    }
    sort_rows(build.rows);
    return {build, {}};
}
