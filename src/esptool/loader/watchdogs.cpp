#include "esptool/loader/watchdogs.h"

#include <chrono>
#include <thread>

namespace esptool {

namespace {

constexpr std::uint32_t rtc_watchdog_key = 0x50D83AA1;
// Enabled; stage 0 resets the system; the value esptool writes.
constexpr std::uint32_t reset_config = (1u << 31) | (5u << 28) | (1u << 8) | 2;
constexpr std::uint32_t reset_stage0_ticks = 2000;
constexpr auto reset_wait = std::chrono::milliseconds(500);

}  // namespace

void disable_watchdogs(RomLoader& loader, const WatchdogRegisters& watchdog) {
    if (watchdog.config0 == 0) {
        return;
    }
    loader.write_reg(watchdog.write_protect, rtc_watchdog_key);
    loader.write_reg(watchdog.config0, 0);
    loader.write_reg(watchdog.write_protect, 0);
    if (watchdog.super_conf == 0) {
        return;
    }
    loader.write_reg(watchdog.super_write_protect, watchdog.super_key);
    loader.write_reg(watchdog.super_conf,
                     loader.read_reg(watchdog.super_conf) | watchdog.super_auto_feed);
    loader.write_reg(watchdog.super_write_protect, 0);
}

void reset_with_watchdog(RomLoader& loader, const WatchdogRegisters& watchdog) {
    loader.write_reg(watchdog.write_protect, rtc_watchdog_key);
    loader.write_reg(watchdog.config1, reset_stage0_ticks);
    loader.write_reg(watchdog.config0, reset_config);
    // The reset is armed: a reply lost to it, or a USB port that goes with
    // it, is what success looks like.
    tolerating({ErrorCategory::no_reply, ErrorCategory::port_lost}, [&] {
        loader.write_reg(watchdog.write_protect, 0);
        return true;
    });
    std::this_thread::sleep_for(reset_wait);
}

}  // namespace esptool
