#pragma once

#include <functional>
#include <string>

// The benchmarks' command lines: "--name value" pairs, and -h or --help.

namespace bench {

// Takes one "--name value" pair: "" when taken, else what is wrong with it.
using OptionTaker = std::function<std::string(const std::string& name, const std::string& value)>;

// Hands each pair on the command line to `take`. Help prints `usage` and
// exits with 0; a pair `take` refuses, or a name without a value, is said on
// standard error with `usage` and exits with 2.
void parse_options(int argc, char** argv, const char* program_name, const char* usage,
                   const OptionTaker& take);

// A whole number from `low` to `high` into `into`: "" when it is one, else
// what is wrong ("--runs takes 1 to 100").
std::string take_count(const std::string& name, const std::string& value, int low, int high,
                       int& into);

}  // namespace bench
