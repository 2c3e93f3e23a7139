/*
 * Shared helpers for the build readers: reading a description as bytes or a JSON object, parsing
 * flash addresses, resolving listed paths beside the description and checking them, and placing
 * the bootloader, app and OTA data from chip facts and the partition table. Failures come back as
 * one line led by the file's native path. What the log should show without stopping the import
 * goes into the build's notes.
 */
#include "tool/build_import_support.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonParseError>
#include <algorithm>

#include "tool/chip_facts.h"
#include "tool/esptool_words.h"
#include "tool/image_header_peek.h"
#include "tool/partition_table.h"

QString shown_path(const QString& path) {
    return QDir::toNativeSeparators(path);
}

ImportOutcome import_failure(const QString& file, const QString& problem) {
    return {std::nullopt, shown_path(file) + ": " + problem};
}

DescriptionBytes read_description(const QString& path) {
    QFile file(path);
    // A missing path or a folder gives "no such file" before any attempt to open it.
    if (!QFileInfo(path).isFile()) {
        return {{}, shown_path(path) + ": no such file"};
    }
    if (!file.open(QIODevice::ReadOnly)) {
        return {{}, shown_path(path) + ": cannot be read (" + file.errorString() + ")"};
    }
    return {file.readAll(), {}};
}

DescriptionObject read_json_object(const QString& path) {
    const DescriptionBytes read = read_description(path);
    if (!read.error.isEmpty()) {
        return {{}, read.error};
    }
    QJsonParseError parse_error;
    const QJsonDocument document = QJsonDocument::fromJson(read.bytes, &parse_error);
    // A parse failure reports Qt's message and the byte offset where parsing stopped.
    if (parse_error.error != QJsonParseError::NoError) {
        return {{},
                shown_path(path) + ": not valid JSON (" + parse_error.errorString() + " at byte " +
                    QString::number(parse_error.offset) + ")"};
    }
    // A valid JSON array or scalar is still refused, since the readers look up keys.
    if (!document.isObject()) {
        return {{}, shown_path(path) + ": the JSON is not an object"};
    }
    return {document.object(), {}};
}

std::optional<quint32> parse_flash_address(const QString& text) {
    const QString trimmed = text.trimmed();
    bool ok = false;
    qulonglong value = 0;
    // Hex needs the 0x prefix; otherwise only plain decimal digits are accepted, so "8000" means
    // eight thousand.
    if (trimmed.startsWith("0x", Qt::CaseInsensitive)) {
        value = trimmed.mid(2).toULongLong(&ok, 16);
        // toULongLong takes a sign and spaces that an address may not have.
        ok = ok && !trimmed.mid(2).isEmpty() && trimmed.mid(2).at(0).isLetterOrNumber();
    } else if (!trimmed.isEmpty() &&
               std::all_of(trimmed.begin(), trimmed.end(), [](QChar c) { return c.isDigit(); })) {
        value = trimmed.toULongLong(&ok, 10);
    }
    // Anything beyond 32 bits fails: "0x100000000" returns nothing.
    if (!ok || value > 0xFFFFFFFFull) {
        return std::nullopt;
    }
    return static_cast<quint32>(value);
}

QString resolve_beside(const QString& description, const QString& listed) {
    const QString path = QDir::fromNativeSeparators(listed);
    // Absolute listed paths are kept; relative ones join the description's folder, e.g.
    // "bootloader/bootloader.bin" beside /b/flasher_args.json gives /b/bootloader/bootloader.bin.
    if (QDir::isAbsolutePath(path)) {
        return QDir::cleanPath(path);
    }
    return QDir::cleanPath(QFileInfo(description).absoluteDir().filePath(path));
}

QString part_file_problem(const QString& description, quint32 address, const QString& listed,
                          const QString& resolved) {
    const QFileInfo info(resolved);
    // Returns empty when the file is usable; otherwise one message naming the description, the
    // address in hex, and the path as listed and as resolved.
    const QString where = QString("the file for 0x%1 (%2)").arg(address, 0, 16).arg(listed);
    if (!info.exists()) {
        return shown_path(description) + ": " + where + " does not exist: " + shown_path(resolved);
    }
    if (!info.isFile()) {
        return shown_path(description) + ": " + where + " is not a file: " + shown_path(resolved);
    }
    if (!info.isReadable()) {
        return shown_path(description) + ": " + where + " cannot be read: " + shown_path(resolved);
    }
    return {};
}

void name_build_chip(ImportedBuild& build, const QString& named) {
    if (named.isEmpty()) {
        return;
    }
    // Case, hyphens and underscores are ignored: "ESP32-S3" and "esp32_s3" both become "esp32s3".
    QString word = named.toLower();
    word.remove('-');
    word.remove('_');
    if (CHIPS.contains(word)) {
        build.chip = word;
    } else {
        build.notes << "The build is for " + named + ", which this program does not offer.";
    }
}

void sort_rows(FlashRows& rows) {
    // Stable, so rows at equal addresses keep the order they were added in.
    std::stable_sort(rows.begin(), rows.end(),
                     [](const FlashRow& a, const FlashRow& b) { return a.address < b.address; });
}

std::optional<quint32> bootloader_place(ImportedBuild& build, const QString& bootloader,
                                        const QString& chip) {
    // The image header's chip id wins over the window's selection and also names the build's chip;
    // the selection is used only when the header names no known chip.
    const ImageHeaderPeek peek = peek_image_file(bootloader);
    if (peek.chip_id) {
        if (const ChipFacts* named = chip_named_by_image_id(*peek.chip_id)) {
            name_build_chip(build, named->word);
            return named->bootloader_address;
        }
    }
    if (const ChipFacts* selected = chip_named_by_word(chip)) {
        return selected->bootloader_address;
    }
    return std::nullopt;
}

quint32 app_place(ImportedBuild& build, const QString& table, quint32 table_offset) {
    constexpr quint32 usual_app_address = 0x10000;
    const PartitionTableOutcome read = read_partition_table_file(table, table_offset);
    // If the table cannot be read, or it has no factory or ota_0 partition, the app goes at
    // 0x10000 with a note saying why.
    if (!read.table) {
        build.notes << shown_path(table) + ": " + read.error +
                           "; the app is placed at the usual 0x10000.";
        return usual_app_address;
    }
    const std::optional<Partition> app = boot_app_partition(*read.table);
    if (!app) {
        build.notes << shown_path(table) +
                           " has neither a factory nor an ota_0 app partition; the app is placed "
                           "at the usual 0x10000.";
        return usual_app_address;
    }
    return app->offset;
}

quint32 ota_data_place(const QString& table, quint32 table_offset) {
    constexpr quint32 usual_ota_data_address = 0xe000;
    const PartitionTableOutcome read = read_partition_table_file(table, table_offset);
    const std::optional<Partition> ota_data =
        read.table ? ota_data_partition(*read.table) : std::nullopt;
    // Unlike app_place, falling back here adds no note; the result is simply 0xe000.
    return ota_data ? ota_data->offset : usual_ota_data_address;
}
