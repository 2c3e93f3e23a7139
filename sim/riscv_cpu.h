#pragma once

#include <array>
#include <cstdint>
#include <map>

namespace vchip {

// What the processor reaches through its buses. A false return is an access
// the chip would not survive (no device there, wrong width or alignment).
class RiscvBus {
  public:
    virtual ~RiscvBus() = default;
    virtual bool fetch(std::uint32_t address, std::uint16_t& half) = 0;
    virtual bool load(std::uint32_t address, int bytes, std::uint32_t& value) = 0;
    virtual bool store(std::uint32_t address, int bytes, std::uint32_t value) = 0;
    // Where code can run from as plain memory, for fetching without a call
    // per instruction: [base, base + size) at `bytes`. Size 0: none.
    struct CodeWindow {
        std::uint32_t base = 0;
        std::uint32_t size = 0;
        const std::uint8_t* bytes = nullptr;
    };
    virtual CodeWindow code_window() { return {}; }
    // Called when the processor arrives at an address it cannot fetch from:
    // a ROM routine the bus implements natively. True when it ran; the
    // processor then returns to ra.
    virtual bool call_native(std::uint32_t address, std::array<std::uint32_t, 32>& registers) = 0;
};

// An RV32IMAC hart (integer, multiply/divide, atomics, compressed), machine
// mode only. Anything else (an unknown encoding, ecall, ebreak, a trap
// return) stops it, as an exception with no handler stops the real chip.
class RiscvCpu {
  public:
    enum class State { kRunning, kFaulted };

    RiscvCpu(RiscvBus& bus, std::uint32_t entry);

    // Runs up to `count` instructions; stops early on a fault.
    State run(std::uint64_t count);
    State state() const { return state_; }
    std::uint32_t pc() const { return pc_; }
    std::uint32_t reg(int index) const { return x_[index]; }
    void set_reg(int index, std::uint32_t value) {
        if (index != 0)
            x_[index] = value;
    }
    std::uint64_t retired() const { return retired_; }

    // The 32-bit form of a 16-bit instruction, or 0 when it is not one
    // RV32C defines.
    static std::uint32_t expand_compressed(std::uint16_t half);

  private:
    bool step();
    bool execute(std::uint32_t instruction, std::uint32_t length);
    bool system(std::uint32_t instruction);
    bool atomic(std::uint32_t instruction);
    bool fault();

    RiscvBus& bus_;
    RiscvBus::CodeWindow code_;
    std::array<std::uint32_t, 32> x_{};
    std::uint32_t pc_;
    State state_ = State::kRunning;
    std::uint64_t retired_ = 0;
    std::map<std::uint32_t, std::uint32_t> csr_;
    bool reservation_valid_ = false;
    std::uint32_t reservation_ = 0;
};

}  // namespace vchip
