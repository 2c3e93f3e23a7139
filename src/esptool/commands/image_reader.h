#pragma once

#include <QByteArray>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "esptool/loader/chips.h"

namespace esptool {

struct ReadSegment {
    std::uint32_t address = 0;
    QByteArray data;
    std::uint32_t file_offset = 0;  // of its header
    bool counted = true;            // in the checksum (the ESP8266 v2's irom0 part is not)
};

// An application image as image_info reads it.
struct ReadImage {
    int version = 1;  // 2: the ESP8266's v2 file
    std::uint8_t flash_mode = 0;
    std::uint8_t size_freq = 0;
    std::uint32_t entry = 0;
    bool extended = false;  // the extended header below is there
    std::uint8_t wp_pin = 0;
    std::uint8_t drive_settings[3] = {};
    std::uint16_t chip_id = 0;
    std::uint8_t min_rev = 0;
    std::uint16_t min_rev_full = 0;
    std::uint16_t max_rev_full = 0;
    bool hash_appended = false;
    std::vector<ReadSegment> segments;
    std::uint8_t stored_checksum = 0;
    std::uint8_t calculated_checksum = 0;
    QByteArray stored_digest;      // when hash_appended
    QByteArray calculated_digest;  // of everything up to and including the checksum
    std::vector<std::string> warnings;
};

// The chip an image was made for, from its extended header; null when it
// names none of this engine's chips (it is then read as an ESP8266 image).
const ChipInfo* chip_of_image(const QByteArray& image);

// Reads `image` as `chip`'s; throws FatalError with esptool's message for
// one that is cut short or is no image.
ReadImage read_image(const ChipInfo& chip, const QByteArray& image);

}  // namespace esptool
