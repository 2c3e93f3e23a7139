// version, chip_id, read_mac and flash_id: the commands that only read.
#include "esptool/base/text_format.h"
#include "esptool/commands/commands.h"
#include "esptool/commands/hints.h"
#include "esptool/commands/with_chip.h"
#include "esptool/loader/session.h"

namespace esptool {

// Printed by print_version ahead of the bare version number.
const char* const banner_line = "esptool.py v4.11.0 (Tolvane bundled engine, ROM loader)";

namespace {

// The MAC lines are taken already formatted from the session's description.
void print_mac_lines(const Session& session, std::ostream& out) {
    for (const std::string& line : session.description().mac_lines) {
        out << line << "\n";
    }
}

// Connect, attach the flash and read its id as esptool does before every
// command, run `work`, then apply --after.
template <typename Work>
void run_on_chip(const ConnectOptions& options, std::ostream& out, Work work) {
    // Errors from connecting or from work pass out through run_with_hints.
    run_with_hints([&] { with_chip(options, out, work); });
}

}  // namespace

void print_version(std::ostream& out) {
    out << banner_line << "\n4.11.0" << std::endl;
}

void chip_id(const ConnectOptions& options, std::ostream& out) {
    run_on_chip(options, out, [&](Session& session) {
        const ChipInfo& chip = session.chip();
        // A chip with no chip-id reader, or one whose reader returns no value, falls back to
        // printing the MAC lines.
        if (chip.efuse_chip_id != nullptr) {
            const RegisterReader read = [&](std::uint32_t address) {
                return session.loader().read_reg(address);
            };
            if (const std::optional<std::uint32_t> id = chip.efuse_chip_id(read)) {
                out << format("Chip ID: 0x%08x", *id) << std::endl;
                return;
            }
        }
        out << "Warning: " << chip.name << " has no Chip ID. Reading MAC instead.\n";
        print_mac_lines(session, out);
        out << std::flush;
    });
}

void read_mac(const ConnectOptions& options, std::ostream& out) {
    run_on_chip(options, out, [&](Session& session) {
        print_mac_lines(session, out);
        out << std::flush;
    });
}

void flash_id(const ConnectOptions& options, std::ostream& out) {
    run_on_chip(options, out, [&](Session& session) {
        const std::uint32_t id = session.flash_jedec_id();
        // The low byte is the manufacturer, and the next two bytes print in that order as the
        // device; for example, id 0x1640EF prints "ef" and "4016".
        out << format("Manufacturer: %02x\nDevice: %02x%02x", id & 0xFF, (id >> 8) & 0xFF,
                      (id >> 16) & 0xFF)
            << "\n";
        const auto size = session.detected_flash_size();
        // When the size is known, its text comes from the pair's second member.
        out << "Detected flash size: " << (size ? size->second : std::string("Unknown"))
            << std::endl;
    });
}

}  // namespace esptool
