/*
 * Re-reads each written file's bytes through the stub and compares them with the host copy. For
 * each file it streams fixed-size pieces, stops at the first differing byte, and reports OK or the
 * flash address where the difference starts, wrapping each file in a verifying stage on the
 * progress listener. Without a stub it warns and returns without reading. After all files are
 * reported, any difference raises one FatalError.
 */
#include "esptool/commands/read_back.h"

#include <algorithm>

#include "esptool/base/text_format.h"

namespace esptool {

namespace {

// Read and compared a piece at a time: the file is never held whole.
constexpr std::uint32_t piece_size = 256 * 1024;

// Offset of the first byte that differs, if any.
std::optional<std::uint32_t> first_difference(const QByteArray& flash, const QByteArray& file) {
    // The four-iterator mismatch stops at the shorter range, so a short read counts as a
    // difference at the end of the shorter data.
    const auto [at_flash, at_file] =
        std::mismatch(flash.cbegin(), flash.cend(), file.cbegin(), file.cend());
    if (at_flash == flash.cend() && at_file == file.cend()) {
        return std::nullopt;
    }
    return static_cast<std::uint32_t>(at_flash - flash.cbegin());
}

}  // namespace

void read_back_and_compare(Session& session, const std::vector<WrittenFile>& files,
                           ProgressListener& progress, std::ostream& out) {
    StubLoader* stub = session.stub();
    if (stub == nullptr) {
        out << format(
                   "WARNING: --verify reads the flash back through the stub; the %s ROM "
                   "cannot read it, so nothing was read back.",
                   session.chip().name)
            << std::endl;
        return;
    }
    out << "Verifying just-written flash..." << std::endl;
    bool differences = false;
    for (const auto& [region, path] : files) {
        // The file itself, from its own address, as verify_flash checks it.
        const std::uint32_t lead = region.file_address() - region.start();
        const std::uint32_t length = region.length() - lead;
        out << format("Verifying 0x%x (%u) bytes @ 0x%08x in flash against %s...", length, length,
                      region.file_address(), path.c_str())
            << std::endl;
        progress.started(ProgressStage::verifying, region.file_address(), length);
        std::optional<std::uint32_t> differs_at;
        // The loop stops after the first piece that differs; the last piece may be short, so 600
        // KiB reads as 256, 256 and 88 KiB.
        for (std::uint32_t done = 0; done < length && !differs_at; done += piece_size) {
            const std::uint32_t piece = std::min(piece_size, length - done);
            // A null progress callback: only this function's started/finished pair reports the
            // stage.
            const QByteArray flash = stub->read_flash(region.file_address() + done, piece, nullptr);
            if (const auto at = first_difference(flash, region.bytes(lead + done, piece))) {
                differs_at = region.file_address() + done + *at;
            }
        }
        // Called whether or not a difference was found, so every started gets its finished.
        progress.finished();
        if (differs_at) {
            out << format("-- verify FAILED (the flash differs from the file from 0x%08x)",
                          *differs_at)
                << std::endl;
            differences = true;
        } else {
            out << "-- verify OK (read back, byte for byte)" << std::endl;
        }
    }
    // Thrown only after every file has printed its result.
    if (differences) {
        throw FatalError("Verify failed.");
    }
}

}  // namespace esptool
