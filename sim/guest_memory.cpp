/*
 * Builds the address-range list and sizes the backing bytes to the furthest storage end that any
 * range needs, so ranges that start at the same storage index share the same bytes.
 */
#include "sim/guest_memory.h"

#include <algorithm>

namespace vchip {

namespace {

std::vector<GuestMemory::Region> riscv_regions(const RiscvProfile& layout) {
    std::vector<GuestMemory::Region> regions = {{layout.dram_base, layout.dram_size, 0, false}};
    // The instruction-bus view reuses storage index 0, so both addresses reach the same SRAM
    // bytes.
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

}  // namespace vchip
