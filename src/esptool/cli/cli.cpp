#include "esptool/cli/cli.h"

#include <cstdlib>
#include <sstream>

#include "esptool/base/errors.h"
#include "esptool/cli/arguments.h"
#include "esptool/commands/commands.h"
#include "esptool/commands/progress.h"

namespace esptool {

namespace {

std::optional<std::string> process_environment(const std::string& name) {
    if (const char* value = std::getenv(name.c_str())) {
        return std::string(value);
    }
    return std::nullopt;
}

// esptool prints its version line before the help when no command is given;
// the engine's own version output supplies that line.
void print_version_line_and_help(const CommandSet& commands, std::ostream& out) {
    std::ostringstream version;
    commands.version(version);
    const std::string text = version.str();
    out << text.substr(0, text.find('\n')) << '\n' << main_help_text();
}

}  // namespace

const CommandSet& bundled_commands() {
    static const CommandSet commands{print_version, chip_id,      read_mac,
                                     flash_id,      erase_flash,  write_flash,
                                     verify_flash,  erase_region, read_flash};
    return commands;
}

void run_command_line(const std::vector<std::string>& args, std::ostream& out, std::ostream& err,
                      const CommandSet& commands, bool out_is_terminal) {
    const ParsedArguments parsed = parse_arguments(args, process_environment, out, err);
    EsptoolProgressLines progress(out, out_is_terminal);
    switch (parsed.command) {
        case Command::None:
            print_version_line_and_help(commands, out);
            throw ExitRequest(1);
        case Command::Version:
            commands.version(out);
            return;
        case Command::ChipId:
            commands.chip_id(parsed.connect, out);
            return;
        case Command::ReadMac:
            commands.read_mac(parsed.connect, out);
            return;
        case Command::FlashId:
            commands.flash_id(parsed.connect, out);
            return;
        case Command::EraseFlash:
            commands.erase_flash(parsed.connect, progress, out);
            return;
        case Command::EraseRegion:
            commands.erase_region(parsed.connect, parsed.erase, progress, out);
            return;
        case Command::WriteFlash:
            commands.write_flash(parsed.connect, parsed.write, progress, out);
            return;
        case Command::VerifyFlash:
            commands.verify_flash(parsed.connect, parsed.write, progress, out);
            return;
        case Command::ReadFlash:
            if (!commands.read_flash) {
                throw FatalError("The read_flash command is not available here.");
            }
            commands.read_flash(parsed.connect, parsed.read, progress, out);
            return;
    }
}

}  // namespace esptool
