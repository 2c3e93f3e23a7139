#pragma once

#include <ostream>
#include <string>
#include <vector>

#include "esptool/cli/command_table.h"

namespace esptool {

// Parses the words after the program name as esptool 4.11's argparse does,
// with the commands of `commands`. Argument errors print the failing
// parser's usage block and "<prog>: error: <message>" to `err` and throw
// ExitRequest(2); -h/--help prints the help to `out` and throws
// ExitRequest(0). A request that parses but that this engine cannot carry
// out (another chip, another command, encryption, ...) throws FatalError.
ParsedArguments parse_arguments(const std::vector<std::string>& args,
                                const EnvironmentLookup& environment, std::ostream& out,
                                std::ostream& err,
                                const CommandTable& commands = bundled_commands());

// The top-level help, which esptool also prints when no command is given.
const char* main_help_text();

}  // namespace esptool
