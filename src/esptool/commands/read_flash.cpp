#include <QFile>

#include "esptool/base/text_format.h"
#include "esptool/commands/commands.h"
#include "esptool/commands/hints.h"
#include "esptool/commands/with_chip.h"
#include "esptool/loader/session.h"

namespace esptool {

namespace {

void read_to_file(Session& session, const ReadFlashOptions& read, ProgressListener& progress,
                  std::ostream& out) {
    StubLoader* stub = session.stub();
    if (stub == nullptr) {
        throw FatalError(
            std::string(session.chip().name) + " ROM does not support function read_flash.",
            ErrorCategory::unsupported);
    }
    const auto started = Clock::now();
    progress.started(ProgressStage::reading, read.address, read.size);
    const QByteArray data = stub->read_flash(read.address, read.size, [&](std::uint32_t done) {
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
        format("Read %u bytes at 0x%08x in %.1f seconds", read.size, read.address, seconds);
    if (seconds > 0) {
        summary += format(" (%.1f kbit/s)", read.size / seconds * 8 / 1000);
    }
    out << summary << "..." << std::endl;
}

}  // namespace

void read_flash(const ConnectOptions& options, const ReadFlashOptions& read,
                ProgressListener& progress, std::ostream& out) {
    run_with_hints([&] {
        if (read.size == 0) {
            throw FatalError("read_flash needs a size above 0.", ErrorCategory::bad_input);
        }
        with_chip(options, out,
                  [&](Session& session) { read_to_file(session, read, progress, out); });
    });
}

}  // namespace esptool
