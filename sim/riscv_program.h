#pragma once

#include <zlib.h>

#include <QCryptographicHash>
#include <array>
#include <chrono>
#include <cstdint>
#include <map>
#include <memory>

#include "sim/guest_memory.h"
#include "sim/peripheral_program.h"
#include "sim/riscv_cpu.h"

namespace vchip {

// A RISC-V chip running the code MEM_END jumped to: the processor, its SRAM,
// the blocks of PeripheralProgram (UART0, USB-Serial/JTAG, SPI1 in front of
// the flash, the watchdogs), other registers as the ROM loader left them,
// and the ROM routines the program may call, run natively.
class RiscvProgram : public PeripheralProgram, private RiscvBus {
  public:
    RiscvProgram(const ChipProfile& chip, GuestMemory& memory, FlashMemory& flash,
                 std::map<std::uint32_t, std::uint32_t> registers, ProgramLink& link,
                 ProgramSettings settings, std::uint32_t entry);
    ~RiscvProgram() override;

  private:
    bool run_processor(std::uint64_t count) override;

    CodeWindow code_window() override;
    bool fetch(std::uint32_t address, std::uint16_t& half) override;
    bool load(std::uint32_t address, int bytes, std::uint32_t& value) override;
    bool store(std::uint32_t address, int bytes, std::uint32_t value) override;
    bool call_native(std::uint32_t address, std::array<std::uint32_t, 32>& registers) override;

    std::uint8_t* guest(std::uint32_t address, std::uint32_t length);
    bool md5_routine(RomRoutine routine, std::array<std::uint32_t, 32>& x);
    bool tinfl(std::array<std::uint32_t, 32>& x);

    const RiscvProfile& layout_;
    GuestMemory& memory_;
    RiscvCpu cpu_;

    std::map<std::uint32_t, std::unique_ptr<QCryptographicHash>> md5_;
    std::map<std::uint32_t, std::unique_ptr<z_stream>> inflaters_;
};

}  // namespace vchip
