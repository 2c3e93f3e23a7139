#pragma once

#include <ostream>
#include <string>

#include "esptool/commands/image_builder.h"
#include "esptool/loader/chips.h"

namespace esptool {

struct ImageInfoOptions {
    std::string chip = "auto";  // --chip as given
    std::string path;
    int version = 1;  // 2: esptool's extended report
};

// elf2image: reads the ELF, builds the image and writes its file(s), each
// whole or not at all. Prints esptool's lines from "Creating ..." on.
void elf2image(const ChipInfo& chip, const Elf2ImageOptions& options, std::ostream& out);

// image_info: esptool's report of an image file. `chip`: the one --chip
// named; null for auto, which tells it from the image. `chip_title`:
// how an explicit --chip is spelled in the report's titles ("ESP32C3").
void image_info(const ChipInfo* chip, const std::string& chip_title,
                const ImageInfoOptions& options, std::ostream& out);

}  // namespace esptool
