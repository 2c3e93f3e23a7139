#pragma once

#include <string>
#include <sys/types.h>
#include <vector>

namespace esptool {

// What the operating system can tell about a port that failed to open. A
// seam: tests hand in a fake to describe busy ports and missing devices.
class PortEnvironment {
public:
    virtual ~PortEnvironment() = default;
    // Names ("minicom (pid 1234)") of processes that hold `port` open.
    virtual std::vector<std::string> holders_of(const std::string& port) const = 0;
};

const PortEnvironment& system_port_environment();

// The fatal-error message for a port that could not be opened with
// `error_number` (errno), in esptool's wording plus a hint naming the fix.
std::string port_open_failure_message(const std::string& port, int error_number,
                                      const PortEnvironment& environment = system_port_environment());

}  // namespace esptool
