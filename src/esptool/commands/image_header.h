#pragma once

#include <QByteArray>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "chips.h"
#include "flash_settings.h"

namespace esptool {

// What write_flash needs to know about an image header at a given address.
struct ImageCheck {
    bool starts_with_magic = false;
    bool parses = false;  // header and segments fit the file
    std::uint16_t chip_id = 0;
    std::uint16_t min_revision = 0;
    std::uint16_t max_revision = 0xFFFF;
    bool hash_appended = false;
    qsizetype image_length = 0;  // up to the checksum's 16-byte boundary
};
ImageCheck inspect_image(const ChipInfo& chip, const QByteArray& data);

// Rewrites flash mode / size / frequency in an image header as esptool does
// for files at the bootloader offset. Returns the lines esptool prints
// ("Flash params set to 0x0220", warnings). Throws FatalError for a mode,
// size or frequency the chip does not support.
std::vector<std::string> patch_image_header(const ChipInfo& chip, std::uint32_t address,
                                            const FlashSettings& settings, QByteArray& image);

}  // namespace esptool
