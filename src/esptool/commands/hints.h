#pragma once

#include <functional>
#include <string>

#include "esptool/base/errors.h"
#include "esptool/commands/port_diagnostics.h"

namespace esptool {

// The hint for a failure whose thrower gave none, from its category and
// where it happened (a port that would not open: from what `environment`
// tells about it); empty when the message says enough.
std::string default_hint(const FatalError& failure,
                         const PortEnvironment& environment = system_port_environment());

// `failure`, with the default hint where it has none of its own.
FatalError with_default_hint(const FatalError& failure,
                             const PortEnvironment& environment = system_port_environment());

// Runs a command. Its failures leave as FatalError with a hint wherever one
// helps.
void run_with_hints(const std::function<void()>& command);

}  // namespace esptool
