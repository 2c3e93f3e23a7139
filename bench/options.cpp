/*
 * Reads command-line arguments as name and value pairs and passes each pair to the caller's taker,
 * which returns an empty string to accept it or a message to refuse it; a refusal prints the usage
 * and exits with 2, and help exits with 0.
 */
#include "options.h"

#include <cstdio>
#include <cstdlib>

namespace bench {

void parse_options(int argc, char** argv, const char* program_name, const char* usage,
                   const OptionTaker& take) {
    const auto refuse = [&](const std::string& problem) {
        std::fprintf(stderr, "%s: %s\n%s", program_name, problem.c_str(), usage);
        std::exit(2);
    };
    for (int i = 1; i < argc; ++i) {
        const std::string name = argv[i];
        if (name == "-h" || name == "--help") {
            std::fputs(usage, stdout);
            std::exit(0);
        }
        if (i + 1 >= argc)
            refuse(name + " needs a value");
        const std::string problem = take(name, argv[++i]);
        if (!problem.empty())
            refuse(problem);
    }
}

std::string take_count(const std::string& name, const std::string& value, int low, int high,
                       int& into) {
    char* end = nullptr;
    const long number = std::strtol(value.c_str(), &end, 10);
    // Whole decimal numbers only: with low 1 and high 20, "3" is taken, while "3x", "" and "0" are
    // refused.
    if (value.empty() || *end != '\0' || number < low || number > high)
        return name + " takes " + std::to_string(low) + " to " + std::to_string(high);
    into = static_cast<int>(number);
    return {};
}

}  // namespace bench
