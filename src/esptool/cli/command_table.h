#pragma once

#include <functional>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "esptool/cli/argument_parser.h"
#include "esptool/commands/commands.h"
#include "esptool/commands/image_commands.h"
#include "esptool/commands/merge_bin.h"
#include "esptool/commands/progress.h"

namespace esptool {

// Looks up an environment variable (ESPTOOL_CHIP, ESPTOOL_BAUD, ...); nullopt when unset.
using EnvironmentLookup = std::function<std::optional<std::string>(const std::string& name)>;

struct CommandEntry;

// What the words asked for: the command (none: no command given) and its
// options.
struct ParsedArguments {
    const CommandEntry* command = nullptr;
    ConnectOptions connect;
    WriteFlashOptions write;        // filled for write_flash and verify_flash
    EraseFlashOptions erase_flash;  // filled for erase_flash
    EraseRegionOptions erase;       // filled for erase_region
    ReadFlashOptions read;          // filled for read_flash
    MonitorOptions monitor;         // filled for monitor
    MergeBinOptions merge;          // filled for merge_bin
    Elf2ImageOptions elf2image;     // filled for elf2image
    ImageInfoOptions image_info;    // filled for image_info
};

// What a command runs with: its options, and where its lines and its
// progress go.
struct CommandCall {
    const ParsedArguments& arguments;
    std::ostream& out;
    ProgressListener& progress;
};

// One command of the command line, declared in one place: its name, its
// grammar and help as esptool's argparse declares them, how its options are
// read, and what runs it. A test may hand in a table whose `run`s are
// stand-ins.
struct CommandEntry {
    std::string name;
    // argparse's text for `esptool <name> -h`; its first paragraph is the usage.
    const char* help = nullptr;
    // The command's own arguments after -h, with the defaults esptool takes
    // from the environment; null for none.
    std::vector<argparse::Action> (*arguments)(const EnvironmentLookup& environment) = nullptr;
    // Talks to a chip: the connection options are read and checked first.
    // A command that does not (merge_bin) opens no port.
    bool connects = true;
    // Reads the command's own options into `parsed`; refuses (FatalError)
    // what parses but this engine cannot carry out. Null for none.
    void (*read_options)(const argparse::Namespace& ns, ParsedArguments& parsed) = nullptr;
    std::function<void(const CommandCall& call)> run;
};

// In the order the engine's messages list them.
using CommandTable = std::vector<CommandEntry>;

// The engine's own commands.
const CommandTable& bundled_commands();

// Null when `commands` has none of that name.
const CommandEntry* find_command(const CommandTable& commands, std::string_view name);

}  // namespace esptool
