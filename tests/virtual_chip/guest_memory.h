#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "chip_profile.h"

namespace vchip {

// A RISC-V chip's main SRAM, reachable at its data-bus and, on C3 and C2,
// also at its instruction-bus addresses. Kept across ROM commands so that
// MEM_DATA fills it and the uploaded program runs from it.
class GuestMemory {
  public:
    explicit GuestMemory(const RiscvProfile& layout);

    // Index of [address, address + length) in either view, if it lies wholly
    // inside the SRAM.
    std::optional<std::uint32_t> index_of(std::uint32_t address, std::uint32_t length) const;
    // True for an address in the instruction-bus view where that view differs.
    bool in_instruction_view(std::uint32_t address) const;

    std::uint8_t* at(std::uint32_t index) { return bytes_.data() + index; }
    std::uint32_t read32(std::uint32_t index) const;
    void write32(std::uint32_t index, std::uint32_t value);

  private:
    RiscvProfile layout_;
    std::vector<std::uint8_t> bytes_;
};

}  // namespace vchip
