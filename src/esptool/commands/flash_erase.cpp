/*
 * Erases flash for erase_region and erase_flash, either with the stub's own erase commands or with
 * one or more ROM FLASH_BEGIN requests. Both entry points first refuse a secured chip unless
 * forced, then settle the size: a region's size is checked against, or taken from, the detected
 * flash, and the whole flash falls back to 4MB. Through an over-erasing ROM the region is split
 * into exact steps and the whole-flash size is shrunk with esp8266_erase_size. Progress starts and
 * finishes around each erase, and esptool's timing line follows.
 */
#include "esptool/commands/flash_erase.h"

#include "esptool/base/text_format.h"
#include "esptool/commands/esp8266_erase_size.h"
#include "esptool/commands/flash_end.h"
#include "esptool/loader/flash_size.h"

namespace esptool {

namespace {

const char* const default_size_name = "4MB";

// The security state is not even read when forced.
void refuse_erasing_secured_chip(Session& session, bool force) {
    if (force) {
        return;
    }
    const SecurityState security = session.security_state();
    if (security.secure_boot || security.flash_encryption) {
        throw FatalError(
            "Active security features detected, erasing flash is disabled as a safety measure. "
            "Use --force to override, please use with caution, otherwise it may brick your "
            "device!",
            ErrorCategory::bad_input);
    }
}

}  // namespace

void erase_flash_region(Session& session, std::uint32_t address, std::optional<std::uint32_t> size,
                        bool force, ProgressListener& progress, std::ostream& out) {
    // Checked first, so a secured chip is refused before any size is detected or any warning
    // printed.
    refuse_erasing_secured_chip(session, force);
    if (size) {
        refuse_region_past_flash_end(session, address, *size, "erased");
    } else {
        // With no size the region runs from `address` to the flash end; this prints the detected
        // size and refuses an address at or past it.
        size = bytes_to_flash_end(session, address, out);
    }
    StubLoader* stub = session.stub();
    // The ESP8266 ROM erases more than asked; only some regions can be
    // erased exactly, in one or more FLASH_BEGINs.
    std::vector<RomEraseStep> steps{{address, *size, *size}};
    // Through an over-erasing ROM the region must split into exact steps; a single sector has
    // none, so the command is refused as unsupported.
    if (!stub && session.chip().begin_over_erases) {
        auto exact = esp8266_exact_erase_steps(address, *size);
        if (!exact) {
            throw FatalError(
                std::string(session.chip().name) + " ROM does not support function erase_region.",
                ErrorCategory::unsupported);
        }
        steps = *exact;
    }
    out << "Erasing region (may be slow depending on size)..." << std::endl;
    const auto started = Clock::now();
    // Progress spans the whole region once, however many steps follow.
    progress.started(ProgressStage::erasing, address, *size);
    if (stub) {
        stub->erase_region(address, *size);
        progress.finished();
        out << format("Erase completed successfully in %.1f seconds.",
                      Seconds(Clock::now() - started).count())
            << std::endl;
        return;
    }
    for (const RomEraseStep& step : steps) {
        // Each step asks for its `erase_size`, but its block count follows `erased_bytes`, what
        // the ROM actually erases for that size.
        session.loader().erase_through_flash_begin(session.flash_begin_request(
            step.erase_size, blocks_for(step.erased_bytes), step.offset));
    }
    progress.finished();
    out << format("Erase completed successfully in %.1f seconds.",
                  Seconds(Clock::now() - started).count())
        << std::endl;
}

void erase_whole_flash(Session& session, bool force, ProgressListener& progress,
                       std::ostream& out) {
    const ChipInfo& chip = session.chip();
    refuse_erasing_secured_chip(session, force);
    auto size = session.detected_flash_size();
    if (!size) {
        out << format("WARNING: Could not auto-detect Flash size (FlashID=0x%x), erasing %s.",
                      session.flash_jedec_id(), default_size_name)
            << std::endl;
        size = std::make_pair(*flash_size_bytes(default_size_name), std::string(default_size_name));
    }
    const std::uint32_t bytes = size->first;
    out << "Erasing flash (this may take a while)..." << std::endl;
    // The stub erases the whole chip by itself; the detected size only sizes the progress.
    if (StubLoader* stub = session.stub()) {
        const auto started = Clock::now();
        progress.started(ProgressStage::erasing, 0, bytes);
        stub->erase_flash();
        progress.finished();
        out << format("Chip erase completed successfully in %.1f seconds.",
                      Seconds(Clock::now() - started).count())
            << std::endl;
        return;
    }
    // An over-erasing ROM is sent the shrunk size that makes an erase from 0 cover `bytes`; other
    // ROMs get `bytes` itself.
    const std::uint32_t erase_size = chip.begin_over_erases ? esp8266_erase_size(0, bytes) : bytes;
    const FlashBegin request = session.flash_begin_request(erase_size, blocks_for(bytes), 0);
    // The time limit comes from the request, so it can be printed before the erase starts.
    out << format(
               "Erasing all %s of flash through the ROM loader: a whole-chip erase takes a "
               "while (allowing up to %.0f seconds)...",
               size->second.c_str(), whole_flash_erase_limit(request).count())
        << std::endl;
    const auto started = Clock::now();
    progress.started(ProgressStage::erasing, 0, bytes);
    session.loader().erase_through_flash_begin(request);
    progress.finished();
    out << format("Chip erase completed successfully in %.1f seconds.",
                  Seconds(Clock::now() - started).count())
        << std::endl;
}

}  // namespace esptool
