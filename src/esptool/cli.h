#pragma once

#include <ostream>
#include <string>
#include <vector>

namespace esptool {

// esptool 4.11's command-line entry. `args` are the words after the program
// name. Returns normally on success, throws FatalError or ExitRequest
// (errors.h); anything else that escapes is a bug the worker reports as a
// plain non-zero status. All output goes to `out` and `err`.
void run_command_line(const std::vector<std::string>& args, std::ostream& out, std::ostream& err);

}  // namespace esptool
