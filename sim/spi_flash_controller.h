#pragma once

#include <chrono>
#include <cstdint>
#include <map>

#include "sim/chip_profile.h"
#include "sim/flash_memory.h"

namespace vchip {

using RegisterMap = std::map<std::uint32_t, std::uint32_t>;

// The SPI controller's "user command" mode as a client drives it with
// READ_REG/WRITE_REG, and the NOR part behind it (a Winbond W25Q-style
// device whose capacity byte follows the flash size).
class SpiFlashController {
  public:
    SpiFlashController(const SpiRegisters& layout, FlashMemory& flash, bool model_timing);

    bool is_command_register(std::uint32_t address) const {
        return address == layout_.base + layout_.cmd;
    }
    // Runs the command the registers describe, leaving the result in W0..W15
    // and the start bit cleared, as the hardware does when it finishes.
    void run_user_command(RegisterMap& registers);
    // Runs the built-in command(s) whose bits `command` holds (READ, WREN,
    // RDID, RDSR, WRSR, PP, SE, BE, CE...), as written to CMD.
    void run_builtin_command(RegisterMap& registers, std::uint32_t command);

    std::uint32_t jedec_id() const;
    // When the flash finishes its current erase or program (past: idle).
    std::chrono::steady_clock::time_point busy_until() const { return busy_until_; }
    // All the erase and program time modelled so far, for the benchmarks' bound.
    std::chrono::microseconds modelled_work() const { return modelled_work_; }

  private:
    std::uint32_t reg(const RegisterMap& registers, std::uint32_t offset) const;
    std::uint8_t status_register_1() const;
    bool busy() const;
    void start_busy(std::chrono::microseconds duration);
    void erase(std::uint32_t offset, std::uint32_t length);
    void page_program(std::uint32_t address, const std::uint8_t* bytes, std::size_t length);
    void erase_chip();

    SpiRegisters layout_;
    FlashMemory& flash_;
    bool model_timing_;
    std::uint8_t capacity_code_;
    bool write_enabled_ = false;
    std::uint8_t status_[3] = {0x00, 0x02, 0x60};  // SR1..SR3: QE set, default drive strength
    std::chrono::microseconds modelled_work_{0};
    std::chrono::steady_clock::time_point busy_until_{};
};

}  // namespace vchip
