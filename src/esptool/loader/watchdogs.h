#pragma once

#include "esptool/loader/chips.h"
#include "esptool/loader/rom_loader.h"

namespace esptool {

// Over its own USB-Serial/JTAG port the ROM feeds neither the RTC watchdog
// nor the super watchdog: turns the first off and lets the second feed
// itself, so a long erase or write is not cut short by a reset.
void disable_watchdogs(RomLoader& loader, const WatchdogRegisters& watchdog);

// Resets the chip with its RTC watchdog (esptool's sequence), then waits
// for the reset to happen. The chip may go before it answers the last
// write: that is not a failure.
void reset_with_watchdog(RomLoader& loader, const WatchdogRegisters& watchdog);

}  // namespace esptool
