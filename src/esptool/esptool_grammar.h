#pragma once

#include <map>
#include <string>
#include <vector>

#include "argument_parser.h"
#include "arguments.h"

// esptool 4.11's options, commands, choices and help texts, as its argparse
// declares them.

namespace esptool {

// The top-level help; its first paragraph is the usage block.
extern const char* const kMainHelp;

// Choices that esptool also reads from ESPTOOL_* variables, whose values
// argparse does not check: the conversion checks them against these.
extern const std::vector<std::string> kChipChoices;
extern const std::vector<std::string> kBeforeChoices;
extern const std::vector<std::string> kAfterChoices;
extern const std::vector<std::string> kFlashFreqChoices;
extern const std::vector<std::string> kFlashModeChoices;
extern const std::vector<std::string> kFlashSizeChoices;

struct Grammar {
    argparse::Parser main;
    std::map<std::string, argparse::Parser> commands;  // the ones this engine runs
};

// The parsers, with the defaults that esptool takes from the environment.
Grammar build_grammar(const EnvironmentLookup& env);

}  // namespace esptool
