#pragma once

#include <cstdint>
#include <ostream>
#include <vector>

#include "esptool/commands/flash_region.h"
#include "esptool/commands/progress.h"
#include "esptool/loader/session.h"

namespace esptool {

// Our RAM stub's work checked independently of it: back into the ROM
// loader, the ROM's own MD5 of every region ("Hash of data verified." for
// each that matches); a region that differs is said so and written again
// through the ROM. A flaw in the stub then costs time, never a board.
void check_through_rom(Session& session, const std::vector<FlashRegion>& regions, bool compress,
                       ProgressListener& progress, std::ostream& out);

}  // namespace esptool
