#pragma once

#include <array>
#include <cstdint>
#include <vector>

namespace vchip {

// What the Xtensa processor reaches through its buses. A false return is an
// access the chip would not survive (no device there, wrong width).
class XtensaBus {
  public:
    virtual ~XtensaBus() = default;
    // The three bytes at `address` (an instruction is 2 or 3 of them),
    // first byte lowest.
    virtual bool fetch(std::uint32_t address, std::uint32_t& bytes) = 0;
    virtual bool load(std::uint32_t address, int bytes, std::uint32_t& value) = 0;
    virtual bool store(std::uint32_t address, int bytes, std::uint32_t value) = 0;
    // Where code can run from as plain memory, for fetching (and keeping
    // decoded instructions) without a call per instruction: [base, base +
    // size) at `bytes`. Size 0: none.
    struct CodeWindow {
        std::uint32_t base = 0;
        std::uint32_t size = 0;
        const std::uint8_t* bytes = nullptr;
    };
    virtual CodeWindow code_window() { return {}; }
    // Plain RAM that takes loads and stores of any width directly (the
    // data RAM), the same way. Words of the code window are loaded directly
    // too; stores there go through store().
    struct DataWindow {
        std::uint32_t base = 0;
        std::uint32_t size = 0;
        std::uint8_t* bytes = nullptr;
    };
    virtual DataWindow data_window() { return {}; }
    // Called when the processor arrives at an address it cannot fetch from:
    // a ROM routine the bus implements natively (call0: arguments in a2..a7,
    // result in a2). True when it ran; the processor then returns to a0.
    virtual bool call_native(std::uint32_t address, std::array<std::uint32_t, 16>& registers) = 0;
};

// An Xtensa LX106 core as the ESP8266 has it and as call0 code uses it: the
// core instructions, density (16-bit) forms, MUL16, MULL, NSA and the
// special registers a flasher touches. Call0 code on the windowed LX6/LX7
// cores of the ESP32, S2 and S3 uses the same instructions, and may start
// with the ENTRY that takes a windowed caller's call (see enter_window).
// No other windowed instruction, no interrupts, no exception vectors:
// anything that would raise an exception (an unknown or windowed
// instruction, BREAK, an unaligned or unanswered access) stops it, as an
// exception with no handler stops the chip.
class XtensaCpu {
  public:
    enum class State { kRunning, kFaulted, kWaiting };

    // Special register numbers.
    enum SpecialRegister : std::uint8_t {
        kSar = 3,
        kLitbase = 5,
        kEpc1 = 177,
        kExcsave1 = 209,
        kInterrupt = 226,
        kIntclear = 227,
        kIntenable = 228,
        kPs = 230,
        kVecbase = 231,
        kExccause = 232,
        kCcount = 234,
        kPrid = 235,
        kCcompare0 = 240,
    };

    XtensaCpu(XtensaBus& bus, std::uint32_t entry);

    // Runs up to `count` instructions; stops early on a fault or WAITI.
    State run(std::uint64_t count);
    State state() const { return state_; }
    // Why it stopped, when it did ("illegal instruction", ...).
    const char* fault_reason() const { return fault_reason_; }
    std::uint32_t pc() const { return pc_; }
    std::uint32_t reg(int index) const { return a_[index]; }
    void set_reg(int index, std::uint32_t value) { a_[index] = value; }
    std::uint32_t special(int number) const;
    void set_special(int number, std::uint32_t value);
    std::uint64_t retired() const { return retired_; }
    // Clock cycles spent: one per instruction plus time spent waiting.
    std::uint64_t cycles() const { return retired_ + extra_cycles_; }
    void add_cycles(std::uint64_t cycles) { extra_cycles_ += cycles; }

    // One instruction taken apart: what it is and its operand fields.
    enum class Op : std::uint8_t;
    struct Decoded {
        std::uint32_t imm;
        Op op;
        std::uint8_t length;
        std::uint8_t r, s, t;
    };
    static Decoded decode(std::uint32_t bytes);

  private:
    bool step();
    bool execute(const Decoded& in);
    bool fault(const char* reason);
    bool enter_window(int s, std::uint32_t frame);
    bool load(std::uint32_t address, int bytes, std::uint32_t& value);
    bool store(std::uint32_t address, int bytes, std::uint32_t value);
    bool read_special(int number, std::uint32_t& value) const;
    bool write_special(int number, std::uint32_t value);

    XtensaBus& bus_;
    XtensaBus::CodeWindow code_;
    // The instructions of the code window, decoded on first use and kept
    // with the bytes they came from (code may be rewritten). An entry of
    // zeroes is not decoded yet (no instruction decodes to length 0).
    struct Cached {
        std::uint32_t bytes = 0;
        Decoded decoded{};
    };
    std::vector<Cached> decoded_;
    XtensaBus::DataWindow data_;
    std::array<std::uint32_t, 16> a_{};
    std::uint32_t pc_;
    std::uint32_t sar_ = 0;
    std::uint32_t ps_ = 0x1F;
    std::uint32_t intenable_ = 0;
    std::uint32_t ccount_offset_ = 0;
    std::array<std::uint32_t, 256> specials_{};
    bool window_entered_ = false;
    State state_ = State::kRunning;
    const char* fault_reason_ = "";
    std::uint64_t retired_ = 0;
    std::uint64_t extra_cycles_ = 0;
};

}  // namespace vchip
