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

// The planned write through our stub: the runs of `changed` cut into
// pieces, whole 0xFF sectors erased only (by the stub in its idle time),
// the pieces ordered so that the flash's work overlaps the line's
// (order_for_overlap), each with its own BEGIN and block numbering. One
// summary line for the region, counting every byte of the plan.
void write_planned(Session& session, const FlashRegion& region, const WritePlan& changed,
                   bool compress, ProgressListener& progress, std::ostream& out);

}  // namespace esptool
