#include "sim/firmware_boot.h"

#include <cstdio>
#include <optional>
#include <vector>

namespace vchip {

const char* const kGarbledBootLog =
    "\xE0\x10\x8C\xF0\x1C\x7C\x9E\xE0\x80\x0C\x8C\x12\xF2\x0E\xFE\x80";

namespace {

constexpr std::uint8_t kImageMagic = 0xE9;
constexpr std::size_t kMaxSegments = 16;
constexpr std::size_t kImageHeaderBytes = 24;  // common header + extended header
constexpr std::size_t kSegmentHeaderBytes = 8;
// ESP-IDF's app description opens the first segment.
constexpr std::uint32_t kAppDescriptionMagic = 0xABCD5432;
constexpr std::size_t kDescriptionVersion = 16;
constexpr std::size_t kDescriptionProject = 48;
constexpr std::size_t kDescriptionTextBytes = 32;
constexpr std::size_t kDescriptionBytes = kDescriptionProject + kDescriptionTextBytes;

std::uint32_t word_at(const std::vector<std::uint8_t>& bytes, std::size_t at) {
    return bytes[at] | bytes[at + 1] << 8 | bytes[at + 2] << 16 |
           static_cast<std::uint32_t>(bytes[at + 3]) << 24;
}

std::string text_at(const std::vector<std::uint8_t>& bytes, std::size_t at) {
    std::string text;
    for (std::size_t i = at; i < at + kDescriptionTextBytes && bytes[i] != 0; ++i) {
        const char c = static_cast<char>(bytes[i]);
        text += c >= 0x20 && c < 0x7F ? c : '?';
    }
    return text;
}

std::string hex(std::uint32_t value) {
    char text[16];
    std::snprintf(text, sizeof text, "0x%x", value);
    return text;
}

// The line the model's firmware prints for an image at `offset`, if one is there.
std::optional<std::string> image_line(const FlashMemory& flash, std::uint32_t offset) {
    const std::size_t wanted = kImageHeaderBytes + kSegmentHeaderBytes + kDescriptionBytes;
    if (!flash.contains(offset, wanted))
        return std::nullopt;
    const std::vector<std::uint8_t> bytes = flash.read(offset, wanted);
    const std::size_t segments = bytes[1];
    if (bytes[0] != kImageMagic || segments == 0 || segments > kMaxSegments)
        return std::nullopt;
    const std::string where = "the image at " + hex(offset);
    const std::size_t description = kImageHeaderBytes + kSegmentHeaderBytes;
    if (word_at(bytes, description) == kAppDescriptionMagic) {
        return "Hello from the simulated firmware: " +
               text_at(bytes, description + kDescriptionProject) + " " +
               text_at(bytes, description + kDescriptionVersion) + ", " + where;
    }
    return "Hello from the simulated firmware: " + where + " (" + std::to_string(segments) +
           " segments, entry " + hex(word_at(bytes, 4)) + ")";
}

}  // namespace

std::string firmware_boot_text(const ChipProfile& chip, const FlashMemory& flash) {
    std::string text;
    if (chip.boot_log.empty()) {
        text = std::string(kGarbledBootLog) + "\r\n";
    }
    for (const std::string& line : chip.boot_log) {
        if (line == "waiting for download")
            continue;
        const auto mode = line.find("boot:");
        const bool reset_line = line.rfind("rst:", 0) == 0 && mode != std::string::npos;
        text += (reset_line ? line.substr(0, mode) + chip.flash_boot_mode : line) + "\r\n";
    }
    std::optional<std::string> found = image_line(flash, kAppOffset);
    if (!found)
        found = image_line(flash, chip.bootloader_offset);
    if (found)
        return text + *found + "\r\n";
    const std::uint32_t header = flash.contains(chip.bootloader_offset, 4)
                                     ? word_at(flash.read(chip.bootloader_offset, 4), 0)
                                     : 0xFFFFFFFF;
    char complaint[40];
    std::snprintf(complaint, sizeof complaint, "invalid header: 0x%08x\r\n", header);
    return text + complaint;
}

}  // namespace vchip
