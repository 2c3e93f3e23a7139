#include "recording_commands.h"

#include "esptool/base/errors.h"

std::optional<RecordedCall> last_call;
std::optional<std::string> failure_to_throw;

namespace {

void record(const std::string& command, const esptool::ConnectOptions& connect,
            const esptool::WriteFlashOptions& write = {}) {
    last_call = RecordedCall{command, connect, write};
    if (failure_to_throw) {
        throw esptool::FatalError(*failure_to_throw);
    }
}

// A command that takes only the connection, recorded under `name`.
auto recorder(const char* name) {
    return [name](const esptool::ConnectOptions& options, std::ostream&) { record(name, options); };
}

}  // namespace

const esptool::CommandSet& recording_commands() {
    static const esptool::CommandSet commands{
        [](std::ostream& out) { out << version_first_line << "\n4.11.0\n"; },
        recorder("chip_id"),
        recorder("read_mac"),
        recorder("flash_id"),
        [](const esptool::ConnectOptions& options, esptool::ProgressListener&, std::ostream&) {
            record("erase_flash", options);
        },
        [](const esptool::ConnectOptions& options, const esptool::WriteFlashOptions& write,
           esptool::ProgressListener&, std::ostream&) { record("write_flash", options, write); },
        [](const esptool::ConnectOptions& options, const esptool::WriteFlashOptions& verify,
           esptool::ProgressListener&, std::ostream&) { record("verify_flash", options, verify); },
        [](const esptool::ConnectOptions& options, const esptool::EraseRegionOptions&,
           esptool::ProgressListener&, std::ostream&) { record("erase_region", options); },
        [](const esptool::ConnectOptions& options, const esptool::ReadFlashOptions&,
           esptool::ProgressListener&, std::ostream&) { record("read_flash", options); },
    };
    return commands;
}
