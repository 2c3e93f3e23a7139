/*
 * Prints a benchmark's failure to stderr, and turns a measuring function's outcome or its
 * exception into an exit status of 0 or 1.
 */
#include "failure.h"

#include <cstdio>

namespace bench {

void report(const char* benchmark, const Failure& failure) {
    std::fprintf(stderr, "%s: %s\n", benchmark, failure.what());
    if (!failure.output.empty()) {
        const std::string& output = failure.output;
        // Only the last 2000 characters are shown: with 5000 characters, printing starts at 3000.
        const std::size_t tail = output.size() > 2000 ? output.size() - 2000 : 0;
        std::fprintf(stderr, "--- program output (end) ---\n%s\n", output.c_str() + tail);
    }
}

int run_reporting(const char* benchmark, const std::function<bool()>& measure) {
    try {
        return measure() ? 0 : 1;
    } catch (const Failure& failure) {
        report(benchmark, failure);
    } catch (const std::exception& error) {
        report(benchmark, Failure(error.what()));
    }
    return 1;
}

}  // namespace bench
