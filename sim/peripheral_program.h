#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <vector>

#include "sim/flash_timing.h"
#include "sim/program_runner.h"

namespace vchip {

// What the ESP32-family chips, RISC-V and Xtensa alike, give a running
// program in the same way: UART0 (also at its alias address), the
// USB-Serial/JTAG, the SPI flash controller's user and built-in commands,
// and the watchdogs with their write protection and feeding. A machine
// hands the register accesses it does not handle itself to
// load_register()/store_register(); registers no block claims read what
// the ROM loader left and keep what is written.
//
// Watchdogs: the RTC watchdog runs when CONFIG0 enables it with a stage-0
// action, and resets the chip CONFIG1 slow-clock ticks after it was
// enabled or last fed (the ROM loader leaves it that way on a
// USB-Serial/JTAG console, for `watchdog_timeout`). The super watchdog
// runs on USB-Serial/JTAG unless AUTO_FEED is set. A main-timer watchdog
// the program enables (with a stage-0 action) resets the chip
// `watchdog_timeout` after it was enabled or last fed: its prescaled
// stage timeouts are not modelled.
class PeripheralProgram : public ProgramRunner {
  protected:
    PeripheralProgram(const ChipProfile& chip, FlashMemory& flash,
                      std::map<std::uint32_t, std::uint32_t> registers, ProgramLink& link,
                      ProgramSettings settings);

    std::uint32_t load_register(std::uint32_t address);
    void store_register(std::uint32_t address, std::uint32_t value);
    void check_watchdogs() override;
    // The program asked the flash for its status (a busy flash is polled).
    virtual void flash_status_read() {}
    // What reading `length` bytes from the flash costs the program: the ROM
    // figure, which covers the MD5 the RISC-V chips' ROM routines compute
    // natively; a program computing its own MD5 pays only the bus.
    virtual std::chrono::microseconds flash_read_cost(std::size_t length) const {
        return flash_timing::read_time(length);
    }

    const PeripheralProfile& blocks_;

  private:
    using Clock = std::chrono::steady_clock;

    std::uint32_t unaliased(std::uint32_t address) const;
    bool watchdog_locked(std::uint32_t address) const;
    std::optional<std::size_t> mwdt_of(std::uint32_t address) const;
    void apply_uart_divider();
    void spi_command(std::uint32_t value);
    void rwdt_configured();
    void mwdt_configured(std::size_t timer);

    std::optional<Clock::time_point> rwdt_due_;
    Clock::duration rwdt_period_{};
    Clock::time_point swd_fed_;
    std::vector<std::optional<Clock::time_point>> mwdt_due_;
};

}  // namespace vchip
