#pragma once

#include <ostream>
#include <string>
#include <vector>

namespace esptool {

// esptool replaces each @file word by the words in that file and then shows
// the expanded command line on `out`. A file that cannot be read throws
// FatalError.
std::vector<std::string> expand_argument_files(const std::vector<std::string>& args,
                                               std::ostream& out);

}  // namespace esptool
