/*
 * Keeps one fixed table of chip families and looks entries up by --chip word or by image-header
 * chip id, each a linear scan that returns the first match.
 */
#include "tool/chip_facts.h"

const QList<ChipFacts>& known_chips() {
    // Built once, on the first call; the pointers the lookups return point into it and stay valid
    // for the rest of the run.
    static const QList<ChipFacts> chips = {
        {"esp8266", "ESP8266", 0x0, std::nullopt}, {"esp32", "ESP32", 0x1000, 0},
        {"esp32s2", "ESP32-S2", 0x1000, 2},        {"esp32s3", "ESP32-S3", 0x0, 9},
        {"esp32c3", "ESP32-C3", 0x0, 5},           {"esp32c2", "ESP32-C2", 0x0, 12},
        {"esp32c6", "ESP32-C6", 0x0, 13},          {"esp32h2", "ESP32-H2", 0x0, 16},
    };
    return chips;
}

const ChipFacts* chip_named_by_word(const QString& word) {
    for (const ChipFacts& chip : known_chips()) {
        if (chip.word == word) {
            return &chip;
        }
    }
    return nullptr;
}

const ChipFacts* chip_named_by_image_id(quint16 id) {
    for (const ChipFacts& chip : known_chips()) {
        // The ESP8266 entry has no id, and an empty optional never compares equal, so that entry
        // never matches here.
        if (chip.image_chip_id == id) {
            return &chip;
        }
    }
    return nullptr;
}

QString chip_display_name(const QString& word) {
    const ChipFacts* chip = chip_named_by_word(word);
    return chip ? chip->name : word;
}
