#pragma once

#include <QByteArray>
#include <cstdint>
#include <ostream>

#include "flash_region.h"
#include "progress.h"
#include "session.h"
#include "write_plan.h"

namespace esptool {

// The erase size the ESP8266 ROM needs in FLASH_BEGIN to erase exactly
// `size` bytes at `offset` (its erase routine over-erases otherwise).
std::uint32_t esp8266_erase_size(std::uint32_t offset, std::uint32_t size);

// Send one FLASH_DATA / FLASH_DEFL_DATA block. A block the chip refuses or
// leaves unanswered goes again with the same sequence number, up to three
// times in all, each time with a warning on `out`; the last failure is
// thrown.
void send_data_block(RomLoader& loader, const QByteArray& block, std::uint32_t sequence,
                     std::ostream& out);
void send_compressed_block(RomLoader& loader, const QByteArray& slice, std::uint32_t sequence,
                           std::uint64_t inflated_size, std::ostream& out);

// Erases `size` bytes at `address` (both sector-aligned; no size: to the
// end of the flash) through the ROM's FLASH_BEGIN. Prints esptool's
// erase_region lines.
void erase_flash_region(Session& session, std::uint32_t address, std::optional<std::uint32_t> size,
                        std::ostream& out);

// Erases the whole flash through the ROM: one FLASH_BEGIN over all of it
// and no data. Prints esptool's erase lines.
void erase_whole_flash(Session& session, std::ostream& out);

// Erases and writes the runs of `plan` in the ROM's 1 KiB blocks, deflated
// or plain, reading the region piece by piece; reports progress over all
// the runs and prints esptool's erase and summary lines for each.
void write_runs(Session& session, const FlashRegion& region, const WritePlan& plan, bool compress,
                ProgressListener& progress, std::ostream& out);

// Compares the flash's MD5 of the region with `expected` (the region's own,
// lowercase hex); prints "Hash of data verified." or both digests and throws.
void verify_region(Session& session, const FlashRegion& region, const QByteArray& expected,
                   std::ostream& out);

}  // namespace esptool
