// ESP Web Tools' manifest.json: one build per chip family, each a list of
// parts with a path (relative to the manifest) and a numeric offset.
#include <QJsonArray>
#include <QUrl>

#include "tool/build_import_support.h"
#include "tool/chip_facts.h"

namespace {

// The manifest's family name ("ESP32-S3") for a chip word, and back.
QString family_word(const QString& family) {
    // Lower case with hyphens removed: "ESP32-S3" becomes "esp32s3", which is compared with the
    // selected chip word.
    QString word = family.toLower();
    word.remove('-');
    return word;
}

}  // namespace

ImportOutcome import_manifest(const QString& file, const QJsonObject& description,
                              const QString& chip) {
    const QJsonValue builds_value = description.value("builds");
    if (!builds_value.isArray() || builds_value.toArray().isEmpty()) {
        return import_failure(file, "has no \"builds\" list");
    }
    const QJsonArray builds = builds_value.toArray();
    QStringList families;
    int chosen = -1;
    // Every build must name a chipFamily, even one that is not chosen; the first whose family
    // matches the selected chip wins.
    for (int i = 0; i < builds.size(); ++i) {
        const QString family = builds[i].toObject().value("chipFamily").toString();
        if (family.isEmpty()) {
            return import_failure(file, QString("build %1 names no \"chipFamily\"").arg(i + 1));
        }
        families << family;
        if (chosen < 0 && !chip.isEmpty() && family_word(family) == chip) {
            chosen = i;
        }
    }
    ImportedBuild build;
    // With no chip selected the first build is taken, with a note listing the others when there
    // are several.
    if (chip.isEmpty()) {
        chosen = 0;
        if (builds.size() > 1) {
            build.notes << "The manifest has builds for " + families.join(", ") +
                               "; took the first (" + families.first() +
                               "). Select a chip to take another.";
        }
    } else if (chosen < 0) {
        // A selected chip the manifest lacks is an error, not a fall back to another family's
        // build.
        return import_failure(file, "has no build for the " + chip_display_name(chip) +
                                        " (it has builds for " + families.join(", ") + ")");
    }
    build.description =
        "ESP Web Tools manifest, " + families[chosen] + " build (" + shown_path(file) + ")";
    // The family name goes through name_build_chip, which also drops underscores before looking it
    // up.
    name_build_chip(build, families[chosen]);

    // Only the chosen build's parts are read; an empty or missing list fails.
    const QJsonValue parts = builds[chosen].toObject().value("parts");
    if (!parts.isArray() || parts.toArray().isEmpty()) {
        return import_failure(file, "the " + families[chosen] + " build has no \"parts\" list");
    }
    for (const QJsonValue& part_value : parts.toArray()) {
        const QJsonObject part = part_value.toObject();
        const QString listed = part.value("path").toString();
        if (listed.isEmpty()) {
            return import_failure(file,
                                  "a part of the " + families[chosen] + " build has no \"path\"");
        }
        const QJsonValue offset = part.value("offset");
        const double number = offset.toDouble(-1);
        // The offset must be a whole number within 32 bits: 4096 passes, while 4096.5 fails
        // because the round trip through quint32 gives 4096; -1 and strings fail too.
        if (!offset.isDouble() || number < 0 || number > 0xFFFFFFFF ||
            number != static_cast<double>(static_cast<quint32>(number))) {
            return import_failure(file, "the offset of " + listed + " is not a number of bytes");
        }
        const QUrl url(listed);
        // Parts given as http or https addresses are refused; other paths are resolved beside the
        // manifest.
        if (url.scheme() == "http" || url.scheme() == "https") {
            return import_failure(file, listed + " is a web address: download the parts first");
        }
        const auto address = static_cast<quint32>(number);
        const QString path = resolve_beside(file, listed);
        if (const QString problem = part_file_problem(file, address, listed, path);
            !problem.isEmpty()) {
            return {std::nullopt, problem};
        }
        build.rows << FlashRow{true, address, path};
    }
    // Parts may be listed in any order; they are sorted by offset.
    sort_rows(build.rows);
    return {build, {}};
}
