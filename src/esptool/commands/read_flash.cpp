/*
 * Implements read_flash, which saves a range of flash to a file. It reads through the stub when
 * one runs, otherwise through the ROM's slow reader when the chip allows it, and otherwise fails
 * with a reason from why_no_flasher. An explicit size is checked against the end of flash, and
 * without one the read runs to the end. Progress is reported as a reading stage, and the data is
 * written to the file only after the whole read, followed by a timing summary.
 */
#include <QFile>

#include "esptool/base/text_format.h"
#include "esptool/commands/commands.h"
#include "esptool/commands/flash_end.h"
#include "esptool/commands/hints.h"
#include "esptool/commands/with_chip.h"
#include "esptool/loader/session.h"

namespace esptool {

namespace {

// Why the RAM flasher, which alone can read flash back, is not running.
std::string why_no_flasher(const ConnectOptions& options, Session& session) {
    // The reasons are tried in order and the first that matches is reported; the last is the
    // fallback.
    const std::string chip = session.chip().name;
    if (options.no_stub) {
        return "--no-stub keeps the RAM flasher that reads it from starting";
    }
    if (session.chip().stub == nullptr) {
        return "this engine's RAM flasher for the " + chip + " is not available yet";
    }
    if (session.secure_download_mode()) {
        return "the RAM flasher cannot run in Secure Download Mode";
    }
    if (const auto& reason = session.stub_skipped()) {
        return "the RAM flasher was not started: " + *reason;
    }
    // Other --before modes start the RAM flasher only with --trust-stub.
    if (options.before != BeforeReset::default_reset && options.before != BeforeReset::usb_reset &&
        !options.trust_stub) {
        return std::string("with --before ") + option_text(options.before) +
               " the RAM flasher runs only with --trust-stub";
    }
    return "the RAM flasher did not start (see the warning above)";
}

void read_to_file(const ConnectOptions& options, Session& session, const ReadFlashOptions& read,
                  ProgressListener& progress, std::ostream& out) {
    StubLoader* stub = session.stub();
    // Without the stub, a ROM that reads 64 bytes a request still can
    // (Secure Download Mode keeps the flash from it).
    const bool rom_reads = session.chip().rom_reads_flash_slowly && !session.secure_download_mode();
    // Without the stub, a chip whose ROM cannot read, or any chip in Secure Download Mode, fails
    // here before any read.
    if (stub == nullptr && !rom_reads) {
        // One line: these ROM loaders cannot read at all, so nothing is saved.
        throw FatalError(std::string(session.chip().name) +
                             " ROM does not support function read_flash. Its ROM loader cannot "
                             "read flash back, and " +
                             why_no_flasher(options, session) + ". Nothing was read.",
                         ErrorCategory::unsupported);
    }
    // An explicit size is refused when it runs past the end of flash; an absent size reads from
    // the address to the end.
    if (read.size) {
        refuse_region_past_flash_end(session, read.address, *read.size, "read");
    }
    const std::uint32_t size =
        read.size ? *read.size : bytes_to_flash_end(session, read.address, out);
    const auto started = Clock::now();
    progress.started(ProgressStage::reading, read.address, size);
    const auto advanced = [&](std::uint32_t done) { progress.advanced(done, read.address + done); };
    // The callback turns bytes done into a progress position and flash address.
    const QByteArray data = stub != nullptr
                                ? stub->read_flash(read.address, size, advanced)
                                : session.loader().read_flash_slow(read.address, size, advanced);
    progress.finished();
    const double seconds = Seconds(Clock::now() - started).count();
    QFile file(QString::fromStdString(read.path));
    // Any of a failed open, a short write or a failed flush reports the QFile error string.
    if (!file.open(QIODevice::WriteOnly) || file.write(data) != data.size() || !file.flush()) {
        throw FatalError("Could not write " + read.path + ": " + file.errorString().toStdString(),
                         ErrorCategory::bad_input);
    }
    std::string summary =
        format("Read %u bytes at 0x%08x in %.1f seconds", size, read.address, seconds);
    // A read timed at zero seconds gets no rate rather than dividing by zero.
    if (seconds > 0) {
        // Converts bytes per second to kilobits; for example, 1048576 bytes in 10 s gives 838.9
        // kbit/s.
        summary += format(" (%.1f kbit/s)", size / seconds * 8 / 1000);
    }
    out << summary << "..." << std::endl;
}

}  // namespace

void read_flash(const ConnectOptions& options, const ReadFlashOptions& read,
                ProgressListener& progress, std::ostream& out) {
    run_with_hints([&] {
        // Holds only when a size of exactly 0 was given; an absent size passes and the read runs
        // to the end of flash.
        if (read.size == 0u) {
            throw FatalError("read_flash needs a size above 0.", ErrorCategory::bad_input);
        }
        with_chip(options, out,
                  [&](Session& session) { read_to_file(options, session, read, progress, out); });
    });
}

}  // namespace esptool
