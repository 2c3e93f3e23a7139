#pragma once

#include <cstdint>
#include <ostream>

#include "esptool/loader/session.h"

namespace esptool {

// How many bytes lie from `address` to the end of the flash, for the `ALL`
// sizes of erase_region and read_flash: prints "Detected flash size: 4MB"
// (after a warning when the id is unknown and 4MB is assumed, as esptool
// does). Throws FatalError (bad_input) for an address past the end.
std::uint32_t bytes_to_flash_end(Session& session, std::uint32_t address, std::ostream& out);

// Refuses (FatalError, bad_input) a region that ends past the flash whose
// size the flash id gives: the part wraps such addresses to its start, so
// the region would reach the bootloader. `not_done` ends the message
// ("erased", "read"). An unknown size lets any region pass.
void refuse_region_past_flash_end(Session& session, std::uint32_t address, std::uint64_t size,
                                  const char* not_done);

}  // namespace esptool
