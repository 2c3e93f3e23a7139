#pragma once

#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "esptool/commands/commands.h"

namespace esptool {

// The commands the entry dispatches to: the engine's own, or stand-ins a
// test hands in.
struct CommandSet {
    std::function<void(std::ostream&)> version;
    std::function<void(const ConnectOptions&, std::ostream&)> chip_id;
    std::function<void(const ConnectOptions&, std::ostream&)> read_mac;
    std::function<void(const ConnectOptions&, std::ostream&)> flash_id;
    std::function<void(const ConnectOptions&, ProgressListener&, std::ostream&)> erase_flash;
    std::function<void(const ConnectOptions&, const WriteFlashOptions&, ProgressListener&,
                       std::ostream&)>
        write_flash;
    std::function<void(const ConnectOptions&, const WriteFlashOptions&, ProgressListener&,
                       std::ostream&)>
        verify_flash;
    std::function<void(const ConnectOptions&, const EraseRegionOptions&, ProgressListener&,
                       std::ostream&)>
        erase_region;
    std::function<void(const ConnectOptions&, const ReadFlashOptions&, ProgressListener&,
                       std::ostream&)>
        read_flash;
};

const CommandSet& bundled_commands();

// esptool 4.11's command-line entry. `args` are the words after the program
// name. Returns normally on success, throws FatalError or ExitRequest
// (errors.h); anything else that escapes is a bug the worker reports as a
// plain non-zero status. All output goes to `out` and `err`; the long
// commands' progress is shown there as esptool's lines.
// `out_is_terminal`: progress lines may overwrite each other, as on a
// terminal.
void run_command_line(const std::vector<std::string>& args, std::ostream& out, std::ostream& err,
                      const CommandSet& commands = bundled_commands(),
                      bool out_is_terminal = false);

}  // namespace esptool
