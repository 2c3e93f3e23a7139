// erase_flash and erase_region: erasing through the ROM's FLASH_BEGIN.
#include "esptool/base/text_format.h"
#include "esptool/commands/commands.h"
#include "esptool/commands/flash_erase.h"
#include "esptool/commands/flash_region.h"
#include "esptool/commands/hints.h"
#include "esptool/commands/with_chip.h"
#include "esptool/loader/flash_size.h"
#include "esptool/loader/session.h"

namespace esptool {

// Erases the whole flash inside one chip session; `erase.force` is passed on so that a chip with
// secure boot or flash encryption can still be erased.
void erase_flash(const ConnectOptions& options, const EraseFlashOptions& erase,
                 ProgressListener& progress, std::ostream& out) {
    // The input checks, the connection and the erase all run inside run_with_hints, so any
    // FatalError from them leaves through it.
    run_with_hints([&] {
        with_chip(options, out, [&](Session& session) {
            erase_whole_flash(session, erase.force, progress, out);
        });
    });
}

void erase_region(const ConnectOptions& options, const EraseRegionOptions& erase,
                  ProgressListener& progress, std::ostream& out) {
    run_with_hints([&] {
        // Alignment is checked before with_chip, so a bad offset is refused without connecting:
        // 0x1000 passes, 0x1800 fails.
        if (erase.address % FlashRegion::sector_size != 0) {
            throw FatalError("Offset to erase from must be a multiple of 4096",
                             ErrorCategory::bad_input);
        }
        // Only a given size must be whole sectors; no size means up to the flash end, which is
        // worked out once connected.
        if (erase.size && *erase.size % FlashRegion::sector_size != 0) {
            throw FatalError("Size of data to erase must be a multiple of 4096",
                             ErrorCategory::bad_input);
        }
        with_chip(options, out, [&](Session& session) {
            erase_flash_region(session, erase.address, erase.size, erase.force, progress, out);
        });
    });
}

}  // namespace esptool
