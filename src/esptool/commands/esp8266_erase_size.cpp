#include "esptool/commands/esp8266_erase_size.h"

#include <algorithm>

namespace esptool {

std::uint32_t esp8266_erase_size(std::uint32_t offset, std::uint32_t size) {
    constexpr std::uint32_t sector = 4096;
    constexpr std::uint32_t sectors_per_block = 16;
    const std::uint32_t sectors = (size + sector - 1) / sector;
    const std::uint32_t start = offset / sector;
    const std::uint32_t head = std::min(sectors_per_block - (start % sectors_per_block), sectors);
    if (sectors < 2 * head) {
        return (sectors + 1) / 2 * sector;
    }
    return (sectors - head) * sector;
}

}  // namespace esptool
