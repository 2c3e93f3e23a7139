#pragma once

#include <QByteArray>
#include <cstdint>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "esptool/commands/elf_file.h"
#include "esptool/loader/chips.h"

namespace esptool {

struct Elf2ImageOptions {
    std::string chip = "auto";  // --chip as given
    std::string input;
    std::optional<std::string> output;
    int version = 1;  // the ESP8266's file format; the others have one
    int min_rev = 0;
    int min_rev_full = 0;
    int max_rev_full = 0xFFFF;
    bool secure_pad = false;
    bool secure_pad_v2 = false;
    std::optional<std::uint32_t> elf_sha256_offset;
    bool append_digest = true;
    bool use_segments = false;
    std::optional<std::uint32_t> mmu_page_size;
    std::optional<std::string> pad_to_size;
    std::optional<std::string> flash_freq;  // none: the header's nibble is 0
    std::string flash_mode = "qio";
    std::string flash_size = "1MB";
    bool ram_only_header = false;
};

struct ImageFile {
    std::string path;
    QByteArray bytes;
};

// The files elf2image makes of `elf` for `chip`, laid out as esptool 4.11
// lays them out; esptool's lines about the conversion go to `out`. Throws
// FatalError with esptool's message for what cannot become an image.
std::vector<ImageFile> build_app_image(const ChipInfo& chip, const ElfFile& elf,
                                       const Elf2ImageOptions& options, std::ostream& out);

}  // namespace esptool
