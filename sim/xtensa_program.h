#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <memory>

#include "sim/guest_memory.h"
#include "sim/peripheral_program.h"
#include "sim/xtensa_cpu.h"

namespace vchip {

// The ESP32, ESP32-S2 or ESP32-S3 running the code MEM_END(0, entry) jumped
// to, as its XtensaProfile describes it: the core (call0 code, with the
// ENTRY the ROM's call needs), instruction RAM (whole words only) and data
// RAM, the blocks of PeripheralProgram (UART0, the S3's USB-Serial/JTAG, the
// SPI flash controller, the watchdogs), and the other registers (eFuse, the
// cache's SPI0 whose state reads idle) as the ROM loader left them. A call
// into the ROM halts the chip, naming the address: its code is windowed and
// not modelled.
//
// Data RAM starts filled with 0xA5 bytes, not zeroes (MEM_DATA does not
// clear .bss). Model choices where the chip's behaviour is not
// established: the ROM calls the entry with CALLX8 (PS.CALLINC 2, PS.WOE
// set, interrupts not masked), a1 inside the ROM's stack; CCOUNT counts at
// the crystal frequency (the ROM's CPU clock in download mode), one cycle
// per instruction, and with the wall clock while the program waits for the
// host or for a long flash erase; the program computes no faster than that
// clock.
class XtensaProgram : public PeripheralProgram, private XtensaBus {
  public:
    // The RAM the ROM loader's MEM_DATA fills and the program runs from.
    static std::unique_ptr<GuestMemory> make_memory(const XtensaProfile& layout);

    XtensaProgram(const ChipProfile& chip, GuestMemory& memory, FlashMemory& flash,
                  std::map<std::uint32_t, std::uint32_t> registers, ProgramLink& link,
                  ProgramSettings settings, std::uint32_t entry);

    // Instructions run so far, for measuring the interpreter.
    std::uint64_t instructions() const override { return cpu_.retired(); }

  private:
    bool run_processor(std::uint64_t count) override;
    void idled(std::chrono::microseconds duration) override;
    void flash_status_read() override { wait_out_flash_work(); }
    // Our own MD5 runs in the processor, at its clock.
    std::chrono::microseconds flash_read_cost(std::size_t length) const override {
        return flash_timing::bus_read_time(length);
    }

    CodeWindow code_window() override;
    DataWindow data_window() override;
    bool fetch(std::uint32_t address, std::uint32_t& bytes) override;
    bool load(std::uint32_t address, int bytes, std::uint32_t& value) override;
    bool store(std::uint32_t address, int bytes, std::uint32_t value) override;
    bool call_native(std::uint32_t address, std::array<std::uint32_t, 16>& registers) override;

    bool is_register(std::uint32_t address) const;

    const XtensaProfile& layout_;
    GuestMemory& memory_;
    std::uint32_t entry_;
    XtensaCpu cpu_;
};

}  // namespace vchip
