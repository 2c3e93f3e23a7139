/*
 * Works out how far a flash region may reach from the size the session detects from the flash id.
 * bytes_to_flash_end turns an open-ended size into a byte count and falls back to 4MB for an
 * unknown id, while refuse_region_past_flash_end checks a given size only against a detected one.
 */
#include "esptool/commands/flash_end.h"

#include "esptool/base/text_format.h"
#include "esptool/loader/flash_size.h"

namespace esptool {

namespace {

// Must be a name flash_size_bytes knows, since its result is dereferenced without a check.
const char* const default_size_name = "4MB";

}  // namespace

std::uint32_t bytes_to_flash_end(Session& session, std::uint32_t address, std::ostream& out) {
    auto detected = session.detected_flash_size();
    if (!detected) {
        out << format("WARNING: Could not auto-detect Flash size (FlashID=0x%x), assuming %s.",
                      session.flash_jedec_id(), default_size_name)
            << std::endl;
        detected =
            std::make_pair(*flash_size_bytes(default_size_name), std::string(default_size_name));
    }
    out << "Detected flash size: " << detected->second << std::endl;
    // An address equal to the size is refused too, as it leaves no bytes: with a 0x400000-byte
    // flash, 0x400000 fails and 0x3FF000 gives 0x1000.
    if (address >= detected->first) {
        throw FatalError(format("Offset 0x%x is past the end of the %s flash.", address,
                                detected->second.c_str()),
                         ErrorCategory::bad_input);
    }
    return detected->first - address;
}

void refuse_region_past_flash_end(Session& session, std::uint32_t address, std::uint64_t size,
                                  const char* not_done) {
    const auto detected = session.detected_flash_size();
    // Summed in 64 bits so the end cannot wrap: 0xFFFFF000 + 0x2000 stays 0x100001000 rather than
    // becoming 0x1000.
    const std::uint64_t end = std::uint64_t{address} + size;
    // `end` is one past the last byte, so a region ending exactly at the flash size passes.
    if (!detected || end <= detected->first) {
        return;
    }
    // The message shows `end - 1`, the region's last byte, as its upper bound.
    throw FatalError(format("The region 0x%08x to 0x%08llx (%llu bytes) ends past the end of the "
                            "%s flash (0x%x bytes); nothing was %s.",
                            address, static_cast<unsigned long long>(end - 1),
                            static_cast<unsigned long long>(size), detected->second.c_str(),
                            detected->first, not_done),
                     ErrorCategory::bad_input);
}

}  // namespace esptool
