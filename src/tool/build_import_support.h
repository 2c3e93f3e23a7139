#pragma once

#include <QJsonObject>
#include <QString>
#include <optional>

#include "tool/build_import.h"

// What the importers of each build format share: reading the description,
// its addresses and paths, and the one-line failures.

// A path as the log shows it.
QString shown_path(const QString& path);

ImportOutcome import_failure(const QString& file, const QString& problem);

// The file's bytes, or a failure line naming it.
struct DescriptionBytes {
    QByteArray bytes;
    QString error;
};
DescriptionBytes read_description(const QString& path);

// A JSON object, or a failure line naming the file.
struct DescriptionObject {
    QJsonObject object;
    QString error;
};
DescriptionObject read_json_object(const QString& path);

// "0x10000" or "65536", as esptool reads addresses; nullopt for anything
// else or anything past the 32-bit address space.
std::optional<quint32> parse_flash_address(const QString& text);

// Relative paths are taken from the description's folder; absolute ones are
// kept. The result is absolute and clean.
QString resolve_beside(const QString& description, const QString& listed);

// The failure for a listed file that is not there or is no file; empty when
// it is a readable file.
QString part_file_problem(const QString& description, quint32 address, const QString& listed,
                          const QString& resolved);

// Sets the build's chip from a word the build names ("esp32s3", "ESP32-S3"):
// a word of CHIPS, else a note that this program does not list it.
void name_build_chip(ImportedBuild& build, const QString& named);

// Rows in address order, as esptool writes them.
void sort_rows(FlashRows& rows);

// What each format's reader does. `chip` is the window's chip (may be empty).
ImportOutcome import_idf_json(const QString& file, const QJsonObject& description);
ImportOutcome import_flash_args(const QString& file);
ImportOutcome import_manifest(const QString& file, const QJsonObject& description,
                              const QString& chip);
ImportOutcome import_platformio_folder(const QString& folder, const QString& chip);
ImportOutcome import_arduino_folder(const QString& folder, const QString& chip);

// Where a build's app goes: the partition its table (`table`, written at
// `table_offset`) boots first; 0x10000, with a note saying why, when the
// table cannot tell.
quint32 app_place(ImportedBuild& build, const QString& table, quint32 table_offset);

// Where a build's OTA data file (boot_app0.bin) goes: the table's OTA data
// partition, else the usual 0xe000.
quint32 ota_data_place(const QString& table, quint32 table_offset);

// Where a build's bootloader goes: from the chip its image header names (which
// also becomes the build's chip), else from the window's chip; nullopt when
// neither tells.
std::optional<quint32> bootloader_place(ImportedBuild& build, const QString& bootloader,
                                        const QString& chip);
