#pragma once

#include <sys/types.h>
#include <string>
#include <vector>

namespace esptool {

// Who may open a device node, as far as its permission bits tell.
struct DeviceNode {
    bool known = false;  // false when the node could not be examined
    unsigned mode = 0;   // permission bits, e.g. 0660
    std::string owner;   // "root"
    std::string group;   // "dialout" on Debian, "uucp" on Arch
    gid_t gid = 0;
};

// Where the running user stands with a group.
enum class GroupMembership {
    none,              // not listed in the group
    active,            // this login session carries the group
    awaits_new_login,  // listed (added with usermod), but this session started before
};

// What the operating system can tell about a port that failed to open. A
// seam: tests hand in a fake to describe busy ports, device permissions and
// the user's groups.
class PortEnvironment {
  public:
    virtual ~PortEnvironment() = default;
    // Names ("minicom (pid 1234)") of processes that hold `port` open.
    virtual std::vector<std::string> holders_of(const std::string& port) const = 0;
    virtual DeviceNode device_node(const std::string& /*port*/) const { return {}; }
    virtual GroupMembership membership_in(const std::string& /*group*/) const {
        return GroupMembership::none;
    }
};

const PortEnvironment& system_port_environment();

// The hint for a port that could not be opened with `error_number`
// (errno): the fix for its cause, or esptool's own hint. It ends with a line
// break, as esptool's message for this failure does.
std::string port_open_hint(const std::string& port, int error_number,
                           const PortEnvironment& environment = system_port_environment());

}  // namespace esptool
