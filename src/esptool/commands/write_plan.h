#pragma once

#include <cstdint>
#include <vector>

#include "esptool/commands/flash_region.h"
#include "esptool/loader/rom_loader.h"

namespace esptool {

// A stretch of a region to erase and write, offset from the region's start.
struct WriteRun {
    std::uint32_t offset = 0;
    std::uint32_t length = 0;
};

// What of a region has to be written: adjacent sectors share one run.
struct WritePlan {
    std::vector<WriteRun> runs;
    bool checked = false;  // the runs come from comparing with the flash

    std::uint64_t bytes() const;
    static WritePlan everything(const FlashRegion& region);
};

// The parts of `region` the flash does not already hold, found with the
// ROM's MD5: first 64 KiB pieces, then 4 KiB sectors within the pieces that
// differ. The comparing stops paying for itself when everything differs
// (a new image), so it stops soon once pieces keep differing, and at the
// first erased piece where the image has data (an erased chip). Sectors of
// an erased piece are compared on the host.
WritePlan plan_changed_sectors(RomLoader& loader, const FlashRegion& region);

}  // namespace esptool
