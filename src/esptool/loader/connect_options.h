#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "esptool/loader/chips.h"
#include "esptool/transport/usb_devices.h"

namespace esptool {

// --before: how to bring the chip into its ROM loader.
enum class BeforeReset { default_reset, usb_reset, no_reset, no_reset_no_sync };
// --after: what to do with the chip once the work is done.
enum class AfterReset { hard_reset, soft_reset, no_reset, no_reset_stub, watchdog_reset };

// esptool's spelling of each choice, for messages.
const char* option_text(BeforeReset before);
const char* option_text(AfterReset after);
std::optional<BeforeReset> before_reset_named(const std::string& text);
std::optional<AfterReset> after_reset_named(const std::string& text);

// How to reach the chip, as parsed from the command line.
struct ConnectOptions {
    const ChipInfo* chip = nullptr;  // null: detect it
    std::string port;
    std::uint32_t baud = 115200;
    BeforeReset before = BeforeReset::default_reset;
    AfterReset after = AfterReset::hard_reset;
    int connect_attempts = 7;  // 0 or less: forever
    bool trace = false;
    bool no_stub = false;     // stay on the ROM loader, even where our RAM stub exists
    bool trust_stub = false;  // skip the ROM's check of what the stub wrote
    // Where a USB device that enumerates again under another name is
    // looked for; null: the system's (sysfs).
    std::shared_ptr<const UsbDevices> usb_devices;
};

}  // namespace esptool
