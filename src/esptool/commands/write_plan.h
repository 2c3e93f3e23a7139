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
    // False where the image holds only 0xFF: erased (where not blank), and
    // no data sent.
    bool send = true;

    bool operator==(const WriteRun&) const = default;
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

// Pieces a planned write's data is cut into: one of our stub's blocks, so
// that a piece the flash is slow over (zeros) fits between two the line is
// slow over (the stub buffers one block ahead).
constexpr std::uint32_t planned_piece = 0x4000;
// The unit the flash erases fastest.
constexpr std::uint32_t planned_block = 0x10000;

// The runs of `plan` with their data cut at planned_piece boundaries, whole
// sectors that hold only 0xFF in the image made erase-only (send = false)
// and joined.
WritePlan cut_into_pieces(const WritePlan& plan, const FlashRegion& region);

// What a data run costs: bytes on the line and pages the flash programs.
struct RunCost {
    std::uint64_t line_bytes = 0;
    std::uint64_t pages = 0;
};

// The rates the ordering weighs the line against the flash with.
struct LineAndFlash {
    double line_bytes_per_second = 92160;   // 921600 baud, 10 bits a byte
    double page_seconds = 0.0007;           // a typical NOR page program
    double erase_seconds_per_block = 0.15;  // 64 KiB
};

// The order a planned write sends its runs in, so that the flash programs
// one run while the line carries the next: a run the flash takes longer
// over than the line (data that compresses well) goes whenever the flash
// has fallen behind the line, one the line takes longer over otherwise.
// Erase-only runs go last: they cost no line and the stub erases them in
// its idle time. `costs` holds one entry per run of `plan`.
WritePlan order_for_overlap(const WritePlan& plan, const std::vector<RunCost>& costs,
                            const LineAndFlash& rates);

}  // namespace esptool
