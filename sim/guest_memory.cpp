#include "sim/guest_memory.h"

namespace vchip {

GuestMemory::GuestMemory(const RiscvProfile& layout)
    : layout_(layout), bytes_(layout.dram_size, 0) {}

std::uint32_t GuestMemory::read32(std::uint32_t index) const {
    return bytes_[index] | bytes_[index + 1] << 8 | bytes_[index + 2] << 16 |
           static_cast<std::uint32_t>(bytes_[index + 3]) << 24;
}

void GuestMemory::write32(std::uint32_t index, std::uint32_t value) {
    for (int i = 0; i < 4; ++i)
        bytes_[index + i] = static_cast<std::uint8_t>(value >> (8 * i));
}

}  // namespace vchip
