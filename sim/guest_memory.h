#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "sim/chip_profile.h"

namespace vchip {

// A RISC-V chip's main SRAM, reachable at its data-bus and, on C3 and C2,
// also at its instruction-bus addresses. Kept across ROM commands so that
// MEM_DATA fills it and the uploaded program runs from it.
class GuestMemory {
  public:
    explicit GuestMemory(const RiscvProfile& layout);

    // Index of [address, address + length) in either view, if it lies wholly
    // inside the SRAM.
    std::optional<std::uint32_t> index_of(std::uint32_t address, std::uint32_t length) const {
        // Called for every load and store the program makes: kept inline.
        if (address - layout_.dram_base < layout_.dram_size &&
            layout_.dram_size - (address - layout_.dram_base) >= length)
            return address - layout_.dram_base;
        const std::uint32_t iram_base = layout_.dram_base + layout_.iram_offset;
        if (layout_.iram_offset != 0 && address - iram_base < layout_.dram_size &&
            layout_.dram_size - (address - iram_base) >= length)
            return address - iram_base;
        return std::nullopt;
    }
    // True for an address in the instruction-bus view where that view differs.
    bool in_instruction_view(std::uint32_t address) const {
        return layout_.iram_offset != 0 && address >= layout_.dram_base + layout_.iram_offset;
    }

    std::uint8_t* at(std::uint32_t index) { return bytes_.data() + index; }
    std::uint32_t read32(std::uint32_t index) const;
    void write32(std::uint32_t index, std::uint32_t value);

  private:
    RiscvProfile layout_;
    std::vector<std::uint8_t> bytes_;
};

}  // namespace vchip
