#include "failure.h"

#include <cstdio>

namespace bench {

void report(const char* benchmark, const Failure& failure) {
    std::fprintf(stderr, "%s: %s\n", benchmark, failure.what());
    if (!failure.output.empty()) {
        const std::string& output = failure.output;
        const std::size_t tail = output.size() > 2000 ? output.size() - 2000 : 0;
        std::fprintf(stderr, "--- program output (end) ---\n%s\n", output.c_str() + tail);
    }
}

}  // namespace bench
