#pragma once

#include <sys/types.h>
#include <string>
#include <vector>

namespace esptool {

// What the operating system can tell about a port that failed to open. A
// seam: tests hand in a fake to describe busy ports and missing devices.
class PortEnvironment {
  public:
    virtual ~PortEnvironment() = default;
    // Names ("minicom (pid 1234)") of processes that hold `port` open.
    virtual std::vector<std::string> holders_of(const std::string& port) const = 0;
    // The group that owns the device node ("dialout" on Debian, "uucp" on
    // Arch); empty when unknown.
    virtual std::string group_of(const std::string& /*port*/) const { return {}; }
    // True when the account is listed in `group` but this login session does
    // not carry it yet (added with usermod, not logged in again since).
    virtual bool group_awaits_new_login(const std::string& /*group*/) const { return false; }
};

const PortEnvironment& system_port_environment();

// The fatal-error message for a port that could not be opened with
// `error_number` (errno), in esptool's wording plus a hint naming the fix.
std::string port_open_failure_message(
    const std::string& port, int error_number,
    const PortEnvironment& environment = system_port_environment());

}  // namespace esptool
