/*
 * Reads parsed option values back with a fallback, and checks values that bypassed argparse's
 * choice list, failing with a FatalError worded the way argparse words it.
 */
#include "esptool/cli/option_values.h"

#include <algorithm>

#include "esptool/base/errors.h"
#include "esptool/cli/python_literals.h"

namespace esptool {

std::string value_or(const argparse::Namespace& ns, const std::string& dest,
                     const std::string& fallback) {
    const auto found = ns.values.find(dest);
    return found == ns.values.end() ? fallback : found->second;
}

void require_choice(const std::string& option, const std::string& variable,
                    const std::string& value, const std::vector<std::string>& choices) {
    // The value is quoted with python_repr and the choices are joined by ", ", so a value x with
    // choices a and b reads: Invalid … value 'x' (from …); choose from a, b.
    if (std::find(choices.begin(), choices.end(), value) == choices.end()) {
        throw FatalError("Invalid " + option + " value " + python_repr(value) + " (from " +
                         variable + "); choose from " + join(choices, ", ") + ".");
    }
}

}  // namespace esptool
