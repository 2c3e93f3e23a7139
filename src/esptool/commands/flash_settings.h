#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace esptool {

// --flash_mode: keep the image's, or one of the SPI modes.
enum class FlashMode { keep, qio, qout, dio, dout };

// --flash_size: keep the image's, detect it from the flash id, or a named
// size ("4MB").
struct FlashSizeChoice {
    enum class Kind { keep, detect, named };
    Kind kind = Kind::keep;
    std::string name;  // for named

    static FlashSizeChoice parse(const std::string& text);
    // esptool's spelling: "keep", "detect" or the name.
    std::string text() const;
};

// The header fields write_flash may rewrite in a bootloader image.
struct FlashSettings {
    FlashMode mode = FlashMode::keep;
    std::optional<std::string> frequency;  // a name the chip's row knows ("80m"); none: keep
    FlashSizeChoice size;

    bool keeps_everything() const {
        return mode == FlashMode::keep && !frequency && size.kind == FlashSizeChoice::Kind::keep;
    }
};

std::optional<FlashMode> flash_mode_named(const std::string& text);
const char* option_text(FlashMode mode);
// The header's mode byte.
std::uint8_t flash_mode_code(FlashMode mode);

}  // namespace esptool
