#pragma once

#include <cstdint>
#include <optional>
#include <vector>

namespace esptool {

// The erase size the ESP8266 ROM needs in FLASH_BEGIN to erase exactly
// `size` bytes at `offset` (its erase routine over-erases otherwise). As
// esptool sends it: one sector too many is still erased where the size is
// an odd number of sectors short of twice the sectors to the next 64 KiB
// boundary (see esp8266_rom_erased_bytes).
std::uint32_t esp8266_erase_size(std::uint32_t offset, std::uint32_t size);

// What the ESP8266 ROM's FLASH_BEGIN erases, from the start of `offset`'s
// sector, for this erase size: with s sectors asked and h sectors to the
// next 64 KiB boundary, 2s sectors while s < h, s + h from there on.
std::uint32_t esp8266_rom_erased_bytes(std::uint32_t offset, std::uint32_t erase_size);

// One FLASH_BEGIN of an erase: where, and the erase size to send.
struct RomEraseStep {
    std::uint32_t offset = 0;
    std::uint32_t erase_size = 0;
    std::uint32_t erased_bytes = 0;  // what the ROM erases for it
};

// The fewest FLASH_BEGINs whose ROM erases, one after the other, cover
// exactly `size` bytes at `offset` (both whole sectors); none where no
// sizes do (a single sector, or an odd number of them short of a 64 KiB
// boundary far enough ahead).
std::optional<std::vector<RomEraseStep>> esp8266_exact_erase_steps(std::uint32_t offset,
                                                                   std::uint32_t size);

}  // namespace esptool
