// ESP-IDF's flasher_args.json and the flash_args file that ESP-IDF (and the
// Arduino core, in its build folder) leave beside the images.
#include <QJsonValue>
#include <QRegularExpression>

#include "tool/build_import_support.h"

namespace {

// "keep" names nothing: the window's own choice stays.
QString named_setting(const QString& value) {
    return value == "keep" ? QString() : value;
}

// The line the log shows for the reset and stub choices a build makes.
QString esptool_choices_note(const QJsonObject& extra) {
    QStringList choices;
    // Each of before and after that is present becomes an esptool option, e.g.
    // {"before":"default_reset"} gives "--before default_reset".
    for (const char* key : {"before", "after"}) {
        const QString value = extra.value(key).toString();
        if (!value.isEmpty()) {
            choices << QString("--%1 %2").arg(key, value);
        }
    }
    // Only an explicit false counts; a missing or non-boolean stub key adds nothing.
    if (extra.value("stub").isBool() && !extra.value("stub").toBool()) {
        choices << "--no-stub";
    }
    return choices.isEmpty() ? QString() : "The build asks for " + choices.join(", ") + ".";
}

}  // namespace

// `description` is flasher_args.json already parsed. Every flash_files key must be an address and
// every value a path to a readable file, and the first bad entry stops the whole import with its
// error.
ImportOutcome import_idf_json(const QString& file, const QJsonObject& description) {
    const QJsonValue files = description.value("flash_files");
    if (!files.isObject()) {
        return import_failure(file, "has no \"flash_files\" object");
    }
    ImportedBuild build;
    build.description = "ESP-IDF build (" + shown_path(file) + ")";
    const QJsonObject flash_files = files.toObject();
    // QJsonObject iterates in key order, so rows arrive in string order ("0x10000" before
    // "0x8000"); sort_rows puts them in numeric order afterwards.
    for (auto entry = flash_files.begin(); entry != flash_files.end(); ++entry) {
        const auto address = parse_flash_address(entry.key());
        if (!address) {
            return import_failure(
                file, "the address \"" + entry.key() + "\" in flash_files is not a number");
        }
        if (!entry.value().isString() || entry.value().toString().isEmpty()) {
            return import_failure(
                file, "the path for " + entry.key() + " in flash_files is not a file name");
        }
        const QString listed = entry.value().toString();
        // Relative paths are taken from the folder holding flasher_args.json.
        const QString path = resolve_beside(file, listed);
        if (const QString problem = part_file_problem(file, *address, listed, path);
            !problem.isEmpty()) {
            return {std::nullopt, problem};
        }
        build.rows << FlashRow{true, *address, path};
    }
    // An empty flash_files object passes the loop without adding any row, so it is caught here.
    if (build.rows.isEmpty()) {
        return import_failure(file, "lists no files in \"flash_files\"");
    }
    sort_rows(build.rows);

    const QJsonObject settings = description.value("flash_settings").toObject();
    build.flash_mode = named_setting(settings.value("flash_mode").toString());
    build.flash_freq = named_setting(settings.value("flash_freq").toString());
    build.flash_size = named_setting(settings.value("flash_size").toString());
    // An offset that does not parse leaves partition_table_offset empty rather than failing;
    // import_build then looks for the table by file name.
    const QString table_offset =
        description.value("partition-table").toObject().value("offset").toString();
    if (!table_offset.isEmpty()) {
        build.partition_table_offset = parse_flash_address(table_offset);
    }
    const QJsonObject extra = description.value("extra_esptool_args").toObject();
    // Only the chip named in extra_esptool_args is taken; an unknown one becomes a note.
    name_build_chip(build, extra.value("chip").toString());
    if (const QString note = esptool_choices_note(extra); !note.isEmpty()) {
        build.notes << note;
    }
    return {build, {}};
}

// flash_args is plain text: lines starting with '-' carry esptool options, and every other
// non-empty line is an address followed by a file path.
ImportOutcome import_flash_args(const QString& file) {
    const DescriptionBytes read = read_description(file);
    if (!read.error.isEmpty()) {
        return {std::nullopt, read.error};
    }
    ImportedBuild build;
    build.description = "flash_args (" + shown_path(file) + ")";
    const QStringList lines = QString::fromUtf8(read.bytes).split('\n');
    QStringList ignored;
    static const QRegularExpression spaces("\\s+");
    for (int number = 1; number <= lines.size(); ++number) {
        const QString line = lines[number - 1].trimmed();
        const QString at_line = QString("line %1: ").arg(number);
        if (line.isEmpty()) {
            continue;
        }
        if (line.startsWith('-')) {
            // esptool options for every write of this build.
            const QStringList words = line.split(spaces);
            for (int i = 0; i < words.size(); ++i) {
                const QString& word = words[i];
                // A word has a value only when a next word exists and does not start with '-'. So
                // "--flash_mode --flash_freq 80m" leaves flash_mode alone, records "--flash_mode"
                // as ignored and sets flash_freq to "80m".
                const bool has_value = i + 1 < words.size() && !words[i + 1].startsWith('-');
                QString* setting = nullptr;
                if (word == "--flash_mode" || word == "-fm") {
                    setting = &build.flash_mode;
                } else if (word == "--flash_freq" || word == "-ff") {
                    setting = &build.flash_freq;
                } else if (word == "--flash_size" || word == "-fs") {
                    setting = &build.flash_size;
                }
                // Taking the value with ++i keeps it from being read as a word of its own; "keep"
                // clears the setting.
                if (setting != nullptr && has_value) {
                    *setting = named_setting(words[++i]);
                } else if ((word == "--chip" || word == "-c") && has_value) {
                    name_build_chip(build, words[++i]);
                } else {
                    // Every other word, including an unknown option and each of its values, is
                    // collected for the note below.
                    ignored << word;
                }
            }
            continue;
        }
        // ADDRESS PATH; the path may hold spaces.
        const qsizetype gap = line.indexOf(spaces);
        // The address is the text before the first run of whitespace: "0x10000 my app.bin" gives
        // address "0x10000" and path "my app.bin".
        const QString address_text = gap < 0 ? line : line.left(gap);
        const auto address = parse_flash_address(address_text);
        if (!address) {
            return import_failure(file,
                                  at_line + "the address \"" + address_text + "\" is not a number");
        }
        QString listed = gap < 0 ? QString() : line.mid(gap).trimmed();
        // A path wrapped in double quotes loses them; a lone quote character is kept as written.
        if (listed.size() >= 2 && listed.startsWith('"') && listed.endsWith('"')) {
            listed = listed.mid(1, listed.size() - 2);
        }
        if (listed.isEmpty()) {
            return import_failure(file, at_line + "no file after the address " + address_text);
        }
        const QString path = resolve_beside(file, listed);
        if (const QString problem = part_file_problem(file, *address, listed, path);
            !problem.isEmpty()) {
            return {std::nullopt, problem};
        }
        build.rows << FlashRow{true, *address, path};
    }
    // A file of only options or blank lines yields no rows and fails.
    if (build.rows.isEmpty()) {
        return import_failure(file, "lists no ADDRESS FILE lines");
    }
    sort_rows(build.rows);
    if (!ignored.isEmpty()) {
        build.notes << "Options in " + shown_path(file) + " not applied: " + ignored.join(' ');
    }
    return {build, {}};
}
