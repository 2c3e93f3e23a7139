// Which build format a file or folder is, and the reader for it.
#include "tool/build_import.h"

#include <QDir>
#include <QFileInfo>
#include <algorithm>

#include "tool/blank_file.h"
#include "tool/build_import_support.h"
#include "tool/partition_table.h"

namespace {

ImportOutcome import_json(const QString& file, const QString& chip) {
    const DescriptionObject read = read_json_object(file);
    if (!read.error.isEmpty()) {
        return {std::nullopt, read.error};
    }
    if (read.object.contains("builds")) {
        return import_manifest(file, read.object, chip);
    }
    if (read.object.contains("flash_files")) {
        return import_idf_json(file, read.object);
    }
    return import_failure(file,
                          "neither an ESP-IDF flasher_args.json (no \"flash_files\") nor an ESP "
                          "Web Tools manifest (no \"builds\")");
}

// The environments of a PlatformIO project that have been built.
QStringList built_environments(const QDir& builds) {
    QStringList built;
    for (const QString& name : builds.entryList(QDir::Dirs | QDir::NoDotAndDotDot, QDir::Name)) {
        if (QFileInfo(builds.filePath(name + "/firmware.bin")).isFile()) {
            built << name;
        }
    }
    return built;
}

ImportOutcome import_folder(const QString& folder, const QString& chip) {
    const QDir dir(folder);
    for (const char* name : {"flasher_args.json", "build/flasher_args.json"}) {
        if (QFileInfo(dir.filePath(name)).isFile()) {
            return import_json(dir.absoluteFilePath(name), chip);
        }
    }
    if (QFileInfo(dir.filePath("manifest.json")).isFile()) {
        return import_json(dir.absoluteFilePath("manifest.json"), chip);
    }
    if (QFileInfo(dir.filePath("flash_args")).isFile()) {
        return import_flash_args(dir.absoluteFilePath("flash_args"));
    }
    if (QFileInfo(dir.filePath("firmware.bin")).isFile()) {
        return import_platformio_folder(dir.absolutePath(), chip);
    }
    if (!dir.entryList({"*.ino.bin", "*.ino.merged.bin"}, QDir::Files).isEmpty()) {
        return import_arduino_folder(dir.absolutePath(), chip);
    }
    const QDir builds(dir.filePath(".pio/build"));
    if (builds.exists()) {
        const QStringList built = built_environments(builds);
        if (built.size() == 1) {
            return import_platformio_folder(builds.absoluteFilePath(built.front()), chip);
        }
        if (built.size() > 1) {
            return import_failure(folder, "has several PlatformIO builds (" + built.join(", ") +
                                              "): choose one of the folders in .pio/build");
        }
    }
    return import_failure(folder,
                          "holds no build this program reads (flasher_args.json, flash_args, "
                          "manifest.json, a PlatformIO build or an Arduino IDE export)");
}

}  // namespace

namespace {

// Where the build's partition table goes, when the build does not say it in
// so many words: the row that is the table ("partition-table.bin",
// "partitions.bin", "<sketch>.ino.partitions.bin").
void find_partition_table(ImportOutcome& outcome) {
    if (!outcome.build || outcome.build->partition_table_offset) {
        return;
    }
    for (const FlashRow& row : outcome.build->rows) {
        const QString name = QFileInfo(row.path).fileName().toLower();
        if (name == "partition-table.bin" || name.endsWith("partitions.bin")) {
            outcome.build->partition_table_offset = row.address;
            return;
        }
    }
}

// A table with OTA data names the app to boot once that data is written; a
// build that brings no file for it would leave a board running whatever
// app it last updated to. Blank OTA data boots the first app.
void reset_ota_data(ImportOutcome& outcome) {
    if (!outcome.build || !outcome.build->partition_table_offset) {
        return;
    }
    ImportedBuild& build = *outcome.build;
    const quint32 table_offset = *build.partition_table_offset;
    const auto table_row =
        std::find_if(build.rows.cbegin(), build.rows.cend(),
                     [&](const FlashRow& row) { return row.address == table_offset; });
    if (table_row == build.rows.cend()) {
        return;
    }
    const PartitionTableOutcome read = read_partition_table_file(table_row->path, table_offset);
    const std::optional<Partition> ota_data =
        read.table ? ota_data_partition(*read.table) : std::nullopt;
    if (!ota_data) {
        return;
    }
    const quint64 end = quint64(ota_data->offset) + ota_data->size;
    for (const FlashRow& row : build.rows) {
        const quint64 size = quint64(QFileInfo(row.path).size());
        if (row.address < end && row.address + size > ota_data->offset) {
            return;  // the build writes it itself
        }
    }
    const QString where =
        QString("0x%1 (0x%2 bytes)")
            .arg(QString::number(ota_data->offset, 16), QString::number(ota_data->size, 16));
    const BlankFile blank = blank_file(ota_data->size);
    if (blank.path.isEmpty()) {
        build.notes << "The partition table has OTA data at " + where +
                           " and the build brings no file for it, but it cannot be reset: " +
                           blank.error + ". The board may go on booting the app it last ran.";
        return;
    }
    build.rows << FlashRow{true, ota_data->offset, blank.path};
    sort_rows(build.rows);
    build.notes << "The partition table has OTA data at " + where +
                       " and the build brings no file for it: it is reset to blank, so the board "
                       "boots the new app rather than the one it last ran.";
}

ImportOutcome import_any(const QString& path, const QString& chip) {
    const QFileInfo info(path);
    if (path.isEmpty() || !info.exists()) {
        return import_failure(path, "no such file or folder");
    }
    const QString absolute = QDir::cleanPath(info.absoluteFilePath());
    if (info.isDir()) {
        return import_folder(absolute, chip);
    }
    const QString name = info.fileName();
    if (name.endsWith(".json", Qt::CaseInsensitive)) {
        return import_json(absolute, chip);
    }
    if (name == "flash_args") {
        return import_flash_args(absolute);
    }
    if (name.endsWith(".bin", Qt::CaseInsensitive)) {
        // One image of a build: the build is the folder it lies in.
        return import_folder(info.absolutePath(), chip);
    }
    return import_failure(absolute,
                          "not a build description this program reads (flasher_args.json, "
                          "flash_args or manifest.json)");
}

}  // namespace

namespace {

// The application's ELF in `folder`: ESP-IDF names it in
// project_description.json ("app_elf"), PlatformIO leaves firmware.elf, the
// Arduino IDE <sketch>.ino.elf.
QString elf_in(const QDir& folder) {
    const QString description = folder.filePath("project_description.json");
    if (QFileInfo(description).isFile()) {
        const QString named = read_json_object(description).object.value("app_elf").toString();
        if (!named.isEmpty() && QFileInfo(folder.filePath(named)).isFile()) {
            return QDir::cleanPath(folder.absoluteFilePath(named));
        }
    }
    if (QFileInfo(folder.filePath("firmware.elf")).isFile()) {
        return QDir::cleanPath(folder.absoluteFilePath("firmware.elf"));
    }
    const QStringList sketches = folder.entryList({"*.ino.elf"}, QDir::Files, QDir::Name);
    return sketches.size() == 1 ? QDir::cleanPath(folder.absoluteFilePath(sketches.front()))
                                : QString();
}

// Looked for beside the build's images, and one folder up: ESP-IDF puts
// its bootloader and partition table in subfolders of the build folder.
void find_elf(ImportOutcome& outcome) {
    if (!outcome.build) {
        return;
    }
    for (const FlashRow& row : outcome.build->rows) {
        QDir folder = QFileInfo(row.path).absoluteDir();
        for (int level = 0; level < 2; ++level) {
            if (const QString elf = elf_in(folder); !elf.isEmpty()) {
                outcome.build->elf = elf;
                return;
            }
            if (!folder.cdUp()) {
                break;
            }
        }
    }
}

}  // namespace

ImportOutcome import_build(const QString& path, const QString& chip) {
    ImportOutcome outcome = import_any(path, chip);
    find_partition_table(outcome);
    reset_ota_data(outcome);
    find_elf(outcome);
    return outcome;
}
