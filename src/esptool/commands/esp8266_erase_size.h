#pragma once

#include <cstdint>

namespace esptool {

// The erase size the ESP8266 ROM needs in FLASH_BEGIN to erase exactly
// `size` bytes at `offset` (its erase routine over-erases otherwise).
std::uint32_t esp8266_erase_size(std::uint32_t offset, std::uint32_t size);

}  // namespace esptool
