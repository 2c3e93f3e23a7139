/*
 * Converts the --flash_mode and --flash_size option text to and from their enums, and gives the
 * byte a header stores for a mode. Names are matched exactly against one table, so parsing and
 * printing use the same spellings.
 */
#include "esptool/commands/flash_settings.h"

#include <array>
#include <utility>

namespace esptool {

namespace {

constexpr std::array<std::pair<FlashMode, const char*>, 5> mode_names = {{
    {FlashMode::keep, "keep"},
    {FlashMode::qio, "qio"},
    {FlashMode::qout, "qout"},
    {FlashMode::dio, "dio"},
    {FlashMode::dout, "dout"},
}};

}  // namespace

// Only "keep" and "detect" are special. Any other text, including an empty string, becomes a named
// size and is not checked here.
FlashSizeChoice FlashSizeChoice::parse(const std::string& text) {
    if (text == "keep") {
        return {Kind::keep, {}};
    }
    if (text == "detect") {
        return {Kind::detect, {}};
    }
    return {Kind::named, text};
}

std::string FlashSizeChoice::text() const {
    switch (kind) {
        case Kind::keep:
            return "keep";
        case Kind::detect:
            return "detect";
        case Kind::named:
            break;
    }
    return name;
}

// The match is case-sensitive, and "keep" is accepted as FlashMode::keep.
std::optional<FlashMode> flash_mode_named(const std::string& text) {
    for (const auto& [mode, name] : mode_names) {
        if (text == name) {
            return mode;
        }
    }
    return std::nullopt;
}

const char* option_text(FlashMode mode) {
    for (const auto& [candidate, name] : mode_names) {
        if (candidate == mode) {
            return name;
        }
    }
    return "";
}

// This relies on the enum declaring qio, qout, dio and dout one after another right after keep, so
// qio gives 0 and dout gives 3.
std::uint8_t flash_mode_code(FlashMode mode) {
    // The header's order: qio, qout, dio, dout.
    return static_cast<std::uint8_t>(static_cast<int>(mode) - static_cast<int>(FlashMode::qio));
}

}  // namespace esptool
