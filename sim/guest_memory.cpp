#include "sim/guest_memory.h"

#include <algorithm>

namespace vchip {

namespace {

std::vector<GuestMemory::Region> riscv_regions(const RiscvProfile& layout) {
    std::vector<GuestMemory::Region> regions = {{layout.dram_base, layout.dram_size, 0, false}};
    if (layout.iram_offset != 0)
        regions.push_back({layout.dram_base + layout.iram_offset, layout.dram_size, 0, true});
    return regions;
}

std::size_t storage_size(const std::vector<GuestMemory::Region>& regions) {
    std::size_t size = 0;
    for (const auto& region : regions)
        size = std::max<std::size_t>(size, std::size_t{region.storage} + region.size);
    return size;
}

}  // namespace

GuestMemory::GuestMemory(const RiscvProfile& layout) : GuestMemory(riscv_regions(layout)) {}

GuestMemory::GuestMemory(std::vector<Region> regions)
    : regions_(std::move(regions)), bytes_(storage_size(regions_), 0) {}

std::uint32_t GuestMemory::read32(std::uint32_t index) const {
    return bytes_[index] | bytes_[index + 1] << 8 | bytes_[index + 2] << 16 |
           static_cast<std::uint32_t>(bytes_[index + 3]) << 24;
}

void GuestMemory::write32(std::uint32_t index, std::uint32_t value) {
    for (int i = 0; i < 4; ++i)
        bytes_[index + i] = static_cast<std::uint8_t>(value >> (8 * i));
}

}  // namespace vchip
