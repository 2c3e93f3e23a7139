#include "esptool/commands/esp8266_erase_size.h"

#include <algorithm>
#include <deque>
#include <map>

namespace esptool {

namespace {

constexpr std::uint32_t sector = 4096;
constexpr std::uint32_t sectors_per_block = 16;

// Sectors from `at` (a sector number) to the next 64 KiB boundary.
std::uint32_t sectors_to_block_end(std::uint32_t at) {
    return sectors_per_block - at % sectors_per_block;
}

std::uint32_t rom_erased_sectors(std::uint32_t at, std::uint32_t asked) {
    if (asked == 0) {
        return 0;
    }
    const std::uint32_t head = sectors_to_block_end(at);
    return asked < head ? 2 * asked : asked + head;
}

}  // namespace

std::uint32_t esp8266_erase_size(std::uint32_t offset, std::uint32_t size) {
    const std::uint32_t sectors = (size + sector - 1) / sector;
    const std::uint32_t start = offset / sector;
    const std::uint32_t head = std::min(sectors_per_block - (start % sectors_per_block), sectors);
    if (sectors < 2 * head) {
        return (sectors + 1) / 2 * sector;
    }
    return (sectors - head) * sector;
}

std::uint32_t esp8266_rom_erased_bytes(std::uint32_t offset, std::uint32_t erase_size) {
    return rom_erased_sectors(offset / sector, (erase_size + sector - 1) / sector) * sector;
}

std::optional<std::vector<RomEraseStep>> esp8266_exact_erase_steps(std::uint32_t offset,
                                                                   std::uint32_t size) {
    if (size == 0) {
        return std::vector<RomEraseStep>{};
    }
    const std::uint32_t first = offset / sector;
    const std::uint32_t end = first + size / sector;
    // From sector p one FLASH_BEGIN erases exactly k sectors when k is even
    // and below twice the head (asking k / 2), or at least twice the head
    // (asking k - head). Breadth first, so the first way found is the shortest;
    // past the first step only stretches below 32 sectors are searched.
    std::map<std::uint32_t, std::pair<std::uint32_t, std::uint32_t>>
        reached;  // sector: from, asked
    std::deque<std::uint32_t> to_visit{first};
    while (!to_visit.empty() && !reached.count(end)) {
        const std::uint32_t at = to_visit.front();
        to_visit.pop_front();
        const std::uint32_t left = end - at;
        const std::uint32_t head = sectors_to_block_end(at);
        const auto reach = [&](std::uint32_t erased, std::uint32_t asked) {
            if (!reached.count(at + erased)) {
                reached[at + erased] = {at, asked};
                to_visit.push_back(at + erased);
            }
        };
        if (left >= 2 * head) {
            reach(left, left - head);
            continue;
        }
        for (std::uint32_t erased = 2; erased <= left && erased < 2 * head; erased += 2) {
            reach(erased, erased / 2);
        }
    }
    if (!reached.count(end)) {
        return std::nullopt;
    }
    std::vector<RomEraseStep> steps;
    for (std::uint32_t at = end; at != first; at = reached[at].first) {
        const auto [from, asked] = reached[at];
        steps.push_back({from * sector, asked * sector, (at - from) * sector});
    }
    std::reverse(steps.begin(), steps.end());
    return steps;
}

}  // namespace esptool
