#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "sim/chip_profile.h"

namespace vchip {

// A chip's RAM as uploaded code sees it: one or more address ranges, each
// over its own part of the storage or over the same part as another (a
// second bus's view of the same SRAM). Kept across ROM commands so that
// MEM_DATA fills it and the uploaded program runs from it.
class GuestMemory {
  public:
    struct Region {
        std::uint32_t base = 0;
        std::uint32_t size = 0;
        std::uint32_t storage = 0;  // index of its first byte
        bool word_only = false;     // an instruction bus: whole aligned words only
    };

    // A RISC-V chip's main SRAM, at its data-bus and, on C3 and C2, also
    // at its instruction-bus addresses.
    explicit GuestMemory(const RiscvProfile& layout);
    explicit GuestMemory(std::vector<Region> regions);

    // Index of [address, address + length) in any view, if it lies wholly
    // inside one.
    std::optional<std::uint32_t> index_of(std::uint32_t address, std::uint32_t length) const {
        // Called for every load and store the program makes: kept inline.
        for (const Region& region : regions_) {
            if (address - region.base < region.size &&
                region.size - (address - region.base) >= length)
                return region.storage + (address - region.base);
        }
        return std::nullopt;
    }
    // True for an address in a word-only view (an instruction bus).
    bool in_instruction_view(std::uint32_t address) const {
        for (const Region& region : regions_) {
            if (address - region.base < region.size)
                return region.word_only;
        }
        return false;
    }

    // A program's load or store, where RAM lies: nullopt where none does,
    // false for less than a word on an instruction bus (whole words only).
    // Inline: every access the program makes comes through here.
    std::optional<bool> load(std::uint32_t address, int width, std::uint32_t& value) const {
        const auto index = index_of(address, static_cast<std::uint32_t>(width));
        if (!index)
            return std::nullopt;
        if (width != 4 && in_instruction_view(address))
            return false;
        value = read(*index, width);
        return true;
    }
    std::optional<bool> store(std::uint32_t address, int width, std::uint32_t value) {
        const auto index = index_of(address, static_cast<std::uint32_t>(width));
        if (!index)
            return std::nullopt;
        if (width != 4 && in_instruction_view(address))
            return false;
        write(*index, width, value);
        return true;
    }

    std::uint8_t* at(std::uint32_t index) { return bytes_.data() + index; }
    // Little-endian values of 1, 2 or 4 bytes at `index`.
    std::uint32_t read(std::uint32_t index, int width) const {
        std::uint32_t value = 0;
        for (int i = 0; i < width; ++i)
            value |= static_cast<std::uint32_t>(bytes_[index + i]) << (8 * i);
        return value;
    }
    void write(std::uint32_t index, int width, std::uint32_t value) {
        for (int i = 0; i < width; ++i)
            bytes_[index + i] = static_cast<std::uint8_t>(value >> (8 * i));
    }
    std::uint32_t read32(std::uint32_t index) const { return read(index, 4); }
    void write32(std::uint32_t index, std::uint32_t value) { write(index, 4, value); }

  private:
    std::vector<Region> regions_;
    std::vector<std::uint8_t> bytes_;
};

}  // namespace vchip
