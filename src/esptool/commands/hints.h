#pragma once

#include <functional>
#include <string>

#include "esptool/base/errors.h"

namespace esptool {

// The line a person needs after a failure ("Hint: ..."), chosen from its
// category and where it happened; empty when the message says enough.
std::string hint_for(const FatalError& failure);

// Runs a command. Its failures leave as FatalError with the hint appended;
// a port that cannot be opened is described with the fix for its cause.
void run_with_hints(const std::function<void()>& command);

}  // namespace esptool
