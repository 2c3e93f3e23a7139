#pragma once

#include <cstdint>

#include "esptool/loader/chips.h"
#include "esptool/loader/rom_loader.h"

namespace esptool {

// The flash chip's JEDEC id (manufacturer | type << 8 | capacity << 16),
// read by driving the SPI controller's user command with register writes.
std::uint32_t read_flash_jedec_id(RomLoader& loader, const ChipInfo& chip);

}  // namespace esptool
