/*
 * Holds a RISC-V chip's SRAM as `dram_size` zeroed bytes and turns guest addresses into indexes
 * into them. `index_of` tries the data-bus base first and then, when the profile's `iram_offset`
 * is nonzero, the same bytes at that offset. Callers pass the index it returns to `at`, `read32`
 * or `write32`, which do no bounds checks of their own.
 */
#include "guest_memory.h"

namespace vchip {

GuestMemory::GuestMemory(const RiscvProfile& layout)
    : layout_(layout), bytes_(layout.dram_size, 0) {}

std::optional<std::uint32_t> GuestMemory::index_of(std::uint32_t address,
                                                   std::uint32_t length) const {
    const auto inside = [&](std::uint32_t base) -> std::optional<std::uint32_t> {
        if (address < base)
            return std::nullopt;
        // The 64-bit sum keeps `index + length` from wrapping, so a length near 2^32 is refused
        // rather than let through.
        const std::uint64_t index = address - base;
        if (index + length > layout_.dram_size)
            return std::nullopt;
        return static_cast<std::uint32_t>(index);
    };
    if (auto index = inside(layout_.dram_base))
        return index;
    // The second view maps onto the same byte vector, so a write through either address is seen
    // through the other.
    if (layout_.iram_offset != 0)
        return inside(layout_.dram_base + layout_.iram_offset);
    return std::nullopt;
}

bool GuestMemory::in_instruction_view(std::uint32_t address) const {
    // A zero `iram_offset` means the chip has one view, so nothing counts as the instruction view.
    return layout_.iram_offset != 0 && address >= layout_.dram_base + layout_.iram_offset;
}

// Assembles four bytes little-endian; the cast keeps the top byte's shift in unsigned arithmetic.
std::uint32_t GuestMemory::read32(std::uint32_t index) const {
    return bytes_[index] | bytes_[index + 1] << 8 | bytes_[index + 2] << 16 |
           static_cast<std::uint32_t>(bytes_[index + 3]) << 24;
}

void GuestMemory::write32(std::uint32_t index, std::uint32_t value) {
    // Stores the lowest byte first, mirroring `read32`.
    for (int i = 0; i < 4; ++i)
        bytes_[index + i] = static_cast<std::uint8_t>(value >> (8 * i));
}

}  // namespace vchip
