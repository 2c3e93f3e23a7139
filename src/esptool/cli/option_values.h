#pragma once

#include <string>
#include <vector>

#include "esptool/cli/argument_parser.h"

// Reading the parsed words back into options, for the main parser's
// options and the commands' own.

namespace esptool {

std::string value_or(const argparse::Namespace& ns, const std::string& dest,
                     const std::string& fallback);

// Defaults from the environment skip argparse's choice check; this is it.
// `variable` names the environment variable the value may have come from.
void require_choice(const std::string& option, const std::string& variable,
                    const std::string& value, const std::vector<std::string>& choices);

}  // namespace esptool
