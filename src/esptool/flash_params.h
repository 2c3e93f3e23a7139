#pragma once

#include <QByteArray>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "chips.h"

namespace esptool {

// Flash size from the JEDEC id's capacity byte, as esptool reads it
// ("4MB"), or nothing when the byte is not one esptool knows.
std::optional<std::string> flash_size_name_from_jedec(std::uint32_t jedec_id);
// Bytes of a size name ("4MB" -> 4 MiB, "2MB-c1" -> 2 MiB); nothing if unknown.
std::optional<std::uint32_t> flash_size_bytes(const std::string& name);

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
                                            const std::string& flash_mode,
                                            const std::string& flash_freq,
                                            const std::string& flash_size, QByteArray& image);

}  // namespace esptool
