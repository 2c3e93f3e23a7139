#pragma once

#include <QByteArray>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "esptool/commands/flash_settings.h"
#include "esptool/commands/image_source.h"
#include "esptool/loader/chips.h"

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
// Reads the header and the segment headers only, never the segment bodies.
ImageCheck inspect_image(const ChipInfo& chip, const ImageSource& image);
ImageCheck inspect_image(const ChipInfo& chip, const QByteArray& data);

// Bytes of an image to write in place of the file's own.
struct ByteReplacement {
    std::uint64_t offset;
    QByteArray bytes;
};

struct HeaderPatch {
    std::vector<std::string> lines;  // what esptool prints about it
    std::vector<ByteReplacement> replacements;
};

// Rewrites flash mode / size / frequency in an image header as esptool does
// for files at the bootloader offset. Returns the lines esptool prints
// ("Flash params set to 0x0220", warnings). Throws FatalError for a mode,
// size or frequency the chip does not support.
HeaderPatch plan_header_patch(const ChipInfo& chip, std::uint32_t address,
                              const FlashSettings& settings, const ImageSource& image);
// The same, applied to an image in memory.
std::vector<std::string> patch_image_header(const ChipInfo& chip, std::uint32_t address,
                                            const FlashSettings& settings, QByteArray& image);

}  // namespace esptool
