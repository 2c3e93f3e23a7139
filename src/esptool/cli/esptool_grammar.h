#pragma once

#include <map>
#include <string>
#include <vector>

#include "esptool/cli/argument_parser.h"
#include "esptool/cli/arguments.h"

// esptool 4.11's options, commands, choices and help texts, as its argparse
// declares them.

namespace esptool {

// The top-level help; its first paragraph is the usage block.
extern const char* const main_help;

// Choices that esptool also reads from ESPTOOL_* variables, whose values
// argparse does not check: the conversion checks them against these.
extern const std::vector<std::string> chip_choices;
extern const std::vector<std::string> before_choices;
extern const std::vector<std::string> after_choices;
extern const std::vector<std::string> flash_freq_choices;
extern const std::vector<std::string> flash_mode_choices;
extern const std::vector<std::string> flash_size_choices;

struct Grammar {
    argparse::Parser main;
    std::map<std::string, argparse::Parser> commands;  // the ones this engine runs
};

// The parsers, with the defaults that esptool takes from the environment.
Grammar build_grammar(const EnvironmentLookup& env);

}  // namespace esptool
