#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <memory>

#include "sim/guest_memory.h"
#include "sim/program_runner.h"
#include "sim/xtensa_cpu.h"

namespace vchip {

// The ESP8266 running the code MEM_END(0, entry) jumped to: the LX106 core,
// instruction RAM 0x40100000-0x4010FFFF (whole words only) and data RAM
// 0x3FFE8000-0x3FFFFFFF, UART0, SPI0 in front of the flash (user and
// built-in commands), the hardware watchdog, and the other registers (eFuse,
// ROM words) as the ROM loader left them. Of the ROM's routines only
// ets_delay_us and software_reset (a reset: the chip halts) are modelled;
// a call anywhere else in the ROM halts the chip, naming the address.
//
// Data RAM starts filled with 0xA5 bytes, not zeroes (MEM_DATA does not
// clear .bss). Model choices where the chip's behaviour is not established:
// the ROM calls the entry with call0, a0 a ROM address and a1 near the top
// of data RAM; the hardware watchdog is armed when the program starts and resets the
// chip `watchdog_timeout` of chip time (cycles at 52 MHz, waits for the
// host included) after the last feed unless the program clears its enable
// bit; CCOUNT advances one cycle per instruction and with the wall clock
// while the program waits for the host or for a long flash erase.
class Esp8266Program : public ProgramRunner, private XtensaBus {
  public:
    static constexpr std::uint32_t kCpuHz = 52'000'000;

    // The RAM the ROM loader's MEM_DATA fills and the program runs from.
    static std::unique_ptr<GuestMemory> make_memory();

    Esp8266Program(const ChipProfile& chip, GuestMemory& memory, FlashMemory& flash,
                   std::map<std::uint32_t, std::uint32_t> registers, ProgramLink& link,
                   ProgramSettings settings, std::uint32_t entry);

    // Instructions run so far, for measuring the interpreter.
    std::uint64_t instructions() const override { return cpu_.retired(); }

  private:
    bool run_processor(std::uint64_t count) override;
    void check_watchdogs() override;
    void idled(std::chrono::microseconds duration) override;

    CodeWindow code_window() override;
    DataWindow data_window() override;
    bool fetch(std::uint32_t address, std::uint32_t& bytes) override;
    bool load(std::uint32_t address, int bytes, std::uint32_t& value) override;
    bool store(std::uint32_t address, int bytes, std::uint32_t value) override;
    bool call_native(std::uint32_t address, std::array<std::uint32_t, 16>& registers) override;

    bool load_register(std::uint32_t address, std::uint32_t& value);
    bool store_register(std::uint32_t address, std::uint32_t value);
    void spi_command(std::uint32_t value);

    GuestMemory& memory_;
    XtensaCpu cpu_;
    std::uint64_t watchdog_fed_at_ = 0;  // in cycles
    std::uint64_t watchdog_cycles_;
};

}  // namespace vchip
