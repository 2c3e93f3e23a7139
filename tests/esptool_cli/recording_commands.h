#pragma once

#include <optional>
#include <string>

#include "esptool/cli/cli.h"

// Stand-ins for the engine's commands: the bundled table with each command's
// run replaced by one that records what it was called with, so the dispatch
// can be tested without a chip.
struct RecordedCall {
    std::string command;  // the name of the entry that ran
    esptool::ConnectOptions connect;
    esptool::WriteFlashOptions write;
    esptool::EraseRegionOptions erase;
    esptool::ReadFlashOptions read;
};

extern std::optional<RecordedCall> last_call;
// When set, the next command throws FatalError with this message.
extern std::optional<std::string> failure_to_throw;

constexpr const char* version_first_line = "esptool.py v4.11.0 (recording stand-in)";

const esptool::CommandTable& recording_commands();
