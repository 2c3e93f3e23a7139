#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <optional>

#include "sim/chip_profile.h"

namespace vchip {

// The RTC watchdog and the super watchdog as a host sees them through
// register writes: write protection, turning them off, and the system reset
// when one of them runs out.
//
// The RTC watchdog runs out `CONFIG1` slow-clock ticks after it is enabled
// (CONFIG0 bit 31 with a stage-0 action in bits 28-30); CONFIG0 and CONFIG1
// take writes only while WPROTECT holds 0x50D83AA1. The super watchdog has
// no timeout register: it runs out `timeout` after a reset unless AUTO_FEED
// was set while its own key unlocked it.
class Watchdogs {
  public:
    using Clock = std::chrono::steady_clock;
    using Registers = std::map<std::uint32_t, std::uint32_t>;

    explicit Watchdogs(const WatchdogRegisters& layout) : layout_(layout) {}

    // A ROM serving download mode over USB-Serial/JTAG feeds neither: both
    // start at the reset and run out after `timeout`.
    void start_unfed(Registers& registers, Clock::time_point now,
                     std::chrono::milliseconds timeout);

    // False when write protection drops a write to `address`.
    bool accepts_write(const Registers& registers, std::uint32_t address) const;
    // After a write the host made to `address`.
    void written(const Registers& registers, std::uint32_t address, Clock::time_point now);

    // When the chip resets, if a watchdog is running.
    std::optional<Clock::time_point> reset_due() const;

  private:
    static std::uint32_t value(const Registers& registers, std::uint32_t address);

    WatchdogRegisters layout_;
    std::optional<Clock::time_point> rtc_runs_out_;
    std::optional<Clock::time_point> super_runs_out_;
};

}  // namespace vchip
