#pragma once

#include <functional>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "esptool/commands/commands.h"

namespace esptool {

enum class Command {
    None,
    Version,
    ChipId,
    ReadMac,
    FlashId,
    EraseFlash,
    EraseRegion,
    WriteFlash,
    VerifyFlash,
    ReadFlash
};

struct ParsedArguments {
    Command command = Command::None;
    ConnectOptions connect;
    WriteFlashOptions write;   // filled for write_flash and verify_flash
    EraseRegionOptions erase;  // filled for erase_region
    ReadFlashOptions read;     // filled for read_flash
};

// Looks up an environment variable (ESPTOOL_CHIP, ESPTOOL_BAUD, ...); nullopt when unset.
using EnvironmentLookup = std::function<std::optional<std::string>(const std::string& name)>;

// Parses the words after the program name as esptool 4.11's argparse does.
// Argument errors print the failing parser's usage block and
// "<prog>: error: <message>" to `err` and throw ExitRequest(2); -h/--help
// prints the help to `out` and throws ExitRequest(0). A request that parses
// but that this engine cannot carry out (another chip, another command,
// encryption, ...) throws FatalError.
ParsedArguments parse_arguments(const std::vector<std::string>& args,
                                const EnvironmentLookup& environment, std::ostream& out,
                                std::ostream& err);

// The top-level help, which esptool also prints when no command is given.
const char* main_help_text();

}  // namespace esptool
