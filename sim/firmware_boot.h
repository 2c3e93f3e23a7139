#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "sim/chip_profile.h"
#include "sim/flash_memory.h"

namespace vchip {

// The application offset of ESP-IDF's default partition tables.
constexpr std::uint32_t kAppOffset = 0x10000;

// A ROM log sent at 74880 baud and read at 115200: what a chip whose ROM
// logs at that rate shows.
extern const char* const kGarbledBootLog;

// What the chip prints when it resets into its firmware: the ROM's banner
// for a boot from flash, then, standing in for the firmware, one line that
// names the image found at kAppOffset or else at the bootloader's offset,
// or, on a flash with neither, the ROM's "invalid header" complaint. An
// image whose chip id, checksum or appended SHA-256 is wrong is refused
// with ESP-IDF's bootloader's line instead. Lines end in CR LF, as a
// board's console does.
std::string firmware_boot_text(const ChipProfile& chip, const FlashMemory& flash);

// Whether the boot above finds an image it runs.
bool firmware_runs(const ChipProfile& chip, const FlashMemory& flash);

// ESP-IDF's panic output for the chip's processor, as the UART sends it: in
// two bursts, the first ending in the middle of the line with the first
// address. `addresses` are the code addresses the report names, in order:
// on Xtensa the PC, A0 and the Backtrace's PCs; on RISC-V MEPC, RA and
// the words at the top of the stack. At least one.
struct CrashReport {
    std::string first;
    std::string rest;
};
CrashReport crash_report(const ChipProfile& chip, const std::vector<std::uint32_t>& addresses);

}  // namespace vchip
