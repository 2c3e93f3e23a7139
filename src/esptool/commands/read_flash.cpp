#include <QFile>

#include "esptool/base/text_format.h"
#include "esptool/commands/commands.h"
#include "esptool/commands/hints.h"
#include "esptool/commands/with_chip.h"
#include "esptool/loader/flash_size.h"
#include "esptool/loader/session.h"

namespace esptool {

namespace {

// "ALL": a guessed size would read a backup that looks whole and is not.
std::uint32_t size_to_flash_end(Session& session, std::uint32_t address, std::ostream& out) {
    const auto detected = session.detected_flash_size();
    if (!detected) {
        throw FatalError(format("Could not detect the flash size (FlashID=0x%x); give the size to "
                                "read instead of ALL.",
                                session.flash_jedec_id()),
                         ErrorCategory::unsupported);
    }
    out << "Detected flash size: " << detected->second << std::endl;
    if (address >= detected->first) {
        throw FatalError(format("Offset 0x%x is past the end of the %s flash.", address,
                                detected->second.c_str()),
                         ErrorCategory::bad_input);
    }
    return detected->first - address;
}

void read_to_file(Session& session, const ReadFlashOptions& read, ProgressListener& progress,
                  std::ostream& out) {
    StubLoader* stub = session.stub();
    if (stub == nullptr) {
        throw FatalError(
            std::string(session.chip().name) + " ROM does not support function read_flash.",
            ErrorCategory::unsupported);
    }
    const std::uint32_t size =
        read.size ? *read.size : size_to_flash_end(session, read.address, out);
    const auto started = Clock::now();
    progress.started(ProgressStage::reading, read.address, size);
    const QByteArray data = stub->read_flash(read.address, size, [&](std::uint32_t done) {
        progress.advanced(done, read.address + done);
    });
    progress.finished();
    const double seconds = Seconds(Clock::now() - started).count();
    QFile file(QString::fromStdString(read.path));
    if (!file.open(QIODevice::WriteOnly) || file.write(data) != data.size() || !file.flush()) {
        throw FatalError("Could not write " + read.path + ": " + file.errorString().toStdString(),
                         ErrorCategory::bad_input);
    }
    std::string summary =
        format("Read %u bytes at 0x%08x in %.1f seconds", size, read.address, seconds);
    if (seconds > 0) {
        summary += format(" (%.1f kbit/s)", size / seconds * 8 / 1000);
    }
    out << summary << "..." << std::endl;
}

}  // namespace

void read_flash(const ConnectOptions& options, const ReadFlashOptions& read,
                ProgressListener& progress, std::ostream& out) {
    run_with_hints([&] {
        if (read.size && *read.size == 0) {
            throw FatalError("read_flash needs a size above 0.", ErrorCategory::bad_input);
        }
        with_chip(options, out,
                  [&](Session& session) { read_to_file(session, read, progress, out); });
    });
}

}  // namespace esptool
