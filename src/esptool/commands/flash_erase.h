#pragma once

#include <cstdint>
#include <optional>
#include <ostream>

#include "esptool/commands/progress.h"
#include "esptool/loader/session.h"

namespace esptool {

// Erases `size` bytes at `address` (both sector-aligned; no size: to the
// end of the flash) through the ROM's FLASH_BEGIN. Prints esptool's
// erase_region lines. Through the ESP8266 ROM, which erases more than
// asked, it refuses a region it cannot erase exactly. Both refuse a chip
// with secure boot or flash encryption on unless `force`.
void erase_flash_region(Session& session, std::uint32_t address, std::optional<std::uint32_t> size,
                        bool force, ProgressListener& progress, std::ostream& out);

// Erases the whole flash through the ROM: one FLASH_BEGIN over all of it
// and no data. Prints esptool's erase lines.
void erase_whole_flash(Session& session, bool force, ProgressListener& progress, std::ostream& out);

}  // namespace esptool
