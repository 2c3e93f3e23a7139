/*
 * Checks regions the RAM stub wrote by switching the session back to the ROM loader once and
 * comparing each region's ROM-computed MD5 with the region's own. A region that differs gets a
 * warning. After a baud rate change it is rewritten whole with write_runs, and verify_region then
 * checks it again and throws if it still differs.
 */
#include "esptool/commands/stub_check.h"

#include "esptool/base/text_format.h"
#include "esptool/commands/verify_region.h"
#include "esptool/commands/write_plan.h"
#include "esptool/commands/write_runs.h"

namespace esptool {

void check_through_rom(Session& session, const std::vector<FlashRegion>& regions, bool compress,
                       ProgressListener& progress, std::ostream& out) {
    // Connecting again prints its own "Connecting..." line.
    out << "Checking the written data through the ROM loader..." << std::endl;
    session.reconnect_to_rom();
    for (const FlashRegion& region : regions) {
        // Expected digest comes from the region's own data, header replacements included.
        const QByteArray expected = region.md5_hex(0, region.length());
        progress.started(ProgressStage::verifying, region.start(), region.length());
        const QByteArray actual = session.loader().spi_flash_md5(region.start(), region.length());
        progress.finished();
        if (actual == expected) {
            out << "Hash of data verified." << std::endl;
            continue;
        }
        out << format(
                   "WARNING: The ROM loader reads other data at 0x%08x than the RAM flasher "
                   "wrote; writing it again through the ROM loader.",
                   region.start())
            << std::endl;
        session.change_baud_rate();
        // WritePlan::everything rewrites the whole region, whichever sectors differ.
        write_runs(session, region, WritePlan::everything(region), compress, progress, out);
        // A second mismatch throws here, so later regions are not checked.
        verify_region(session, region, expected, progress, out);
    }
}

}  // namespace esptool
