#pragma once

#include <cstdint>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "esptool/commands/commands.h"
#include "esptool/loader/chips.h"

namespace esptool {

// merge_bin's raw output: the files at their addresses in one image that
// starts at `target_offset`, gaps filled with 0xFF.
struct MergeBinOptions {
    std::string chip;  // --chip as given ("auto" when not)
    std::string output;
    std::string format = "raw";
    FlashSettings flash;
    std::uint32_t target_offset = 0;
    std::optional<std::string> fill_flash_size;  // "4MB": pad the output to this size
    std::vector<FlashImage> images;
};

// Writes the merged image as esptool's merge_bin does, the bootloader's
// header patched as write_flash patches it, and prints its lines. The output
// appears complete or not at all: it is written under a temporary name and
// renamed at the end. Throws FatalError.
void merge_bin(const ChipInfo& chip, const MergeBinOptions& merge, std::ostream& out);

}  // namespace esptool
