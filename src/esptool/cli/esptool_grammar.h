#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "esptool/cli/argument_parser.h"
#include "esptool/cli/command_table.h"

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

// The parsers: esptool's main one, and one per command of `commands`, with
// the defaults that esptool takes from the environment.
Grammar build_grammar(const CommandTable& commands, const EnvironmentLookup& env);

// What the commands' grammars are made of.
argparse::Action help_option();
// store_true; `exclusive_group`: flags of one group (>= 0) exclude each other.
argparse::Action flag_option(std::vector<std::string> option_strings, std::string dest,
                             int exclusive_group = -1);
// A value; positional when `option_strings` is empty.
argparse::Action value_option(std::vector<std::string> option_strings, std::string dest,
                              argparse::ValueType type = argparse::ValueType::Text,
                              std::vector<std::string> choices = {},
                              std::optional<std::string> string_default = std::nullopt);
// --spi-connection, checked as esptool checks it.
argparse::Action spi_connection_option();
// esptool's <address> <filename> pairs: numbers in auto base, files that
// open, sorted by address, and no 4 KiB sector shared by two files.
argparse::Action flash_pairs(std::vector<std::string> option_strings, std::string dest);
// The environment's value of `name`, else `fallback`.
std::optional<std::string> env_or(const EnvironmentLookup& environment, const std::string& name,
                                  std::optional<std::string> fallback);

}  // namespace esptool
