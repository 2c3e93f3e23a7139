#pragma once

#include <ostream>

#include "esptool/commands/flash_region.h"
#include "esptool/commands/progress.h"
#include "esptool/commands/write_plan.h"
#include "esptool/loader/session.h"

namespace esptool {

// Erases and writes the runs of `plan` in the ROM's 1 KiB blocks, deflated
// or plain, reading the region piece by piece; reports progress over all
// the runs and prints esptool's erase and summary lines for each.
void write_runs(Session& session, const FlashRegion& region, const WritePlan& plan, bool compress,
                ProgressListener& progress, std::ostream& out);

}  // namespace esptool
