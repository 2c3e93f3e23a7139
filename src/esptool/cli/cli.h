#pragma once

#include <ostream>
#include <string>
#include <vector>

#include "esptool/cli/command_table.h"

namespace esptool {

// esptool 4.11's command-line entry. `args` are the words after the program
// name. Returns normally on success, throws FatalError or ExitRequest
// (errors.h); anything else that escapes is a bug the worker reports as a
// plain non-zero status. All output goes to `out` and `err`; the long
// commands' progress is shown there as esptool's lines.
// `commands`: the engine's own, or stand-ins a test hands in.
// `out_is_terminal`: progress lines may overwrite each other, as on a
// terminal.
void run_command_line(const std::vector<std::string>& args, std::ostream& out, std::ostream& err,
                      const CommandTable& commands = bundled_commands(),
                      bool out_is_terminal = false);

}  // namespace esptool
