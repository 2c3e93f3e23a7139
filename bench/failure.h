#pragma once

#include <functional>
#include <stdexcept>
#include <string>

namespace bench {

// Why a benchmark could not be measured, with the program's output when it
// had any.
struct Failure : std::runtime_error {
    explicit Failure(const std::string& what, std::string output = {})
        : std::runtime_error(what), output(std::move(output)) {}
    std::string output;
};

// Prints the failure and the end of the program's output to stderr.
void report(const char* benchmark, const Failure& failure);

// Runs a benchmark's measurements: 0 when they met their targets, 1 when
// not or when they could not be made (reported as above).
int run_reporting(const char* benchmark, const std::function<bool()>& measure);

}  // namespace bench
