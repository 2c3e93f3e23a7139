#include "recording_commands.h"

#include "errors.h"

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

}  // namespace

namespace esptool {

void print_version(std::ostream& out) {
    out << kVersionFirstLine << "\n4.11.0\n";
}

void chip_id(const ConnectOptions& options, std::ostream&) {
    record("chip_id", options);
}
void read_mac(const ConnectOptions& options, std::ostream&) {
    record("read_mac", options);
}
void flash_id(const ConnectOptions& options, std::ostream&) {
    record("flash_id", options);
}
void erase_flash(const ConnectOptions& options, std::ostream&) {
    record("erase_flash", options);
}

void write_flash(const ConnectOptions& options, const WriteFlashOptions& write, std::ostream&) {
    record("write_flash", options, write);
}

}  // namespace esptool
