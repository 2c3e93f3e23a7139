/*
 * Turns the errno of a failed port open into a hint that names the likely cause and what to do
 * about it. hint_for sorts the error into permission, busy, missing or other. The permission path
 * weighs the device node's mode, owner and group against the user's standing in that group. The
 * busy path lists the processes that hold the port. Every fact comes through a PortEnvironment, so
 * a fake can stand in; SystemPortEnvironment answers from stat, the user and group databases,
 * getgroups and /proc. port_open_hint is the entry point and adds the closing line break.
 */
#include "esptool/commands/port_diagnostics.h"

#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <set>
#include <string_view>

namespace esptool {

namespace {

namespace fs = std::filesystem;

// Used alone for any errno hint_for does not sort, and as the first sentence of the missing-port
// hint.
const std::string_view GENERIC_HINT = "Check if the port is correct and ESP connected";
// The group suggested when the device node could not be examined at all.
const std::string_view DEFAULT_SERIAL_GROUP = "dialout";

// Comma-separated in the given order; an empty list gives an empty string.
std::string join(const std::vector<std::string>& items) {
    std::string text;
    for (const std::string& item : items) {
        if (!text.empty()) {
            text += ", ";
        }
        text += item;
    }
    return text;
}

// Closing advice shared by the join-group and owner-only hints.
const std::string_view UDEV_RULE_ADVICE =
    "Tolvane's package, whose udev rule gives the logged-in user access to ESP boards "
    "and USB serial bridges (replug the board afterwards)";

// Keeps the permission and setuid/setgid/sticky bits and pads to four octal digits; for example, a
// st_mode of 020660 gives "0660".
std::string octal_mode(unsigned mode) {
    char text[8];
    std::snprintf(text, sizeof text, "%04o", mode & 07777u);
    return text;
}

// Joining these hands a user much more than a serial port: administration,
// raw disks, kernel memory, logs or a container daemon.
bool grants_more_than_devices(const DeviceNode& node) {
    // Built once on first use; the lookup is by group name only.
    static const std::set<std::string_view> privileged = {
        "root", "wheel", "sudo",   "admin",  "adm", "staff",
        "disk", "kmem",  "shadow", "docker", "lxd", "systemd-journal"};
    // A gid of 0 counts even when its name could not be resolved and group is empty.
    return node.gid == 0 || privileged.count(node.group) != 0;
}

std::string join_group_hint(const std::string& port, const std::string& group) {
    return "You may not open " + port + ". Add yourself to the " + group +
           " group (sudo usermod -aG " + group + " $USER) and log in again,\nor install " +
           std::string(UDEV_RULE_ADVICE) + ".";
}

std::string new_login_hint(const std::string& group) {
    return "You are in the " + group + " group, but this login started before you were " +
           "added: log out and in again (or restart), then retry.";
}

// No group may sensibly be suggested: the device is for its owner alone, or
// its group is one a user should not join for a serial port.
std::string owner_only_hint(const std::string& port, const DeviceNode& node) {
    // The owner name is empty when the uid had no passwd entry.
    const std::string owner = node.owner.empty() ? std::string("its owner") : node.owner;
    std::string hint = port + " (mode " + octal_mode(node.mode) + ") is open to " + owner;
    // 0060 is group read plus write; for example, mode 0600 masks to 0, so only the owner may open
    // it.
    if ((node.mode & 0060u) != 0060u) {
        hint += " only, so joining a group would not help.";
    } else if (grants_more_than_devices(node)) {
        // With an unresolved name, only gid 0 can reach this branch, and it prints as "0".
        const std::string group = node.group.empty() ? std::to_string(node.gid) : node.group;
        hint += " and the " + group + " group only; that group grants far more than a " +
                "serial port, so do not join it.";
    } else {
        // Reached only from permission_hint when the group name is empty and the gid is not
        // privileged.
        hint += " and group " + std::to_string(node.gid) + ", which has no name here.";
    }
    return hint + "\nInstall " + std::string(UDEV_RULE_ADVICE) +
           ", or ask the administrator for access to " + port + ".";
}

std::string another_cause_hint(const std::string& port, const std::string& who_may_open) {
    return who_may_open + " may open " + port + " by its permissions, so something else " +
           "refuses it: a security policy (AppArmor, SELinux), a container without access to " +
           "the device, or a sandboxed install (Snap, Flatpak) without serial-port access.";
}

// The checks run in order: an unexamined node, then world access, then whether a group is usable,
// then the user's membership in that group.
std::string permission_hint(const std::string& port, const PortEnvironment& environment) {
    const DeviceNode node = environment.device_node(port);
    // device_node reported nothing, so the usual serial group is assumed and only the user's
    // standing in it is checked.
    if (!node.known) {
        const std::string group(DEFAULT_SERIAL_GROUP);
        return environment.membership_in(group) == GroupMembership::awaits_new_login
                   ? new_login_hint(group)
                   : join_group_hint(port, group);
    }
    // 0006 is read plus write for others; with it, the permission bits cannot be what refused the
    // open.
    if ((node.mode & 0006u) == 0006u) {
        return another_cause_hint(port, "Everyone");
    }
    const bool group_may_use = (node.mode & 0060u) == 0060u;
    // The hint falls to the owner when the group lacks read or write, has no name, or is one not
    // to be joined.
    if (!group_may_use || node.group.empty() || grants_more_than_devices(node)) {
        return owner_only_hint(port, node);
    }
    switch (environment.membership_in(node.group)) {
        case GroupMembership::active:
            // Being active in a group that has read and write leaves something other than
            // permissions as the cause.
            return another_cause_hint(port, "The " + node.group + " group, which you are in,");
        case GroupMembership::awaits_new_login:
            return new_login_hint(node.group);
        case GroupMembership::none:
            break;
    }
    // Reached only for GroupMembership::none.
    return join_group_hint(port, node.group);
}

std::string busy_hint(const std::string& port, const PortEnvironment& environment) {
    const std::vector<std::string> holders = environment.holders_of(port);
    // This is also the result when /proc could not be listed or held no visible holder.
    if (holders.empty()) {
        return "Another program holds " + port +
               " open, often a serial monitor or ModemManager probing the port. Close it " +
               "and try again.";
    }
    const bool modem_manager = std::any_of(holders.begin(), holders.end(), [](const auto& name) {
        // rfind at position 0 is a prefix test, so it matches holder entries such as "ModemManager
        // (pid 812)".
        return name.rfind("ModemManager", 0) == 0;
    });
    std::string hint = port + " is held open by " + join(holders) + ". Close it and try again.";
    if (modem_manager) {
        hint +=
            "\nModemManager probes new serial ports: Tolvane's udev rule tells it to leave ESP "
            "boards alone, or stop it with: sudo systemctl stop ModemManager";
    }
    return hint;
}

std::string missing_hint(const std::string& port) {
    return std::string(GENERIC_HINT) + ".\n" + port +
           " is not there: the board may be unplugged, or this is the wrong port.\n" +
           "On Ubuntu-based systems brltty grabs CH340 and CP210x adapters and the port " +
           "vanishes: remove it with: sudo apt remove brltty";
}

// EACCES/EPERM lead to the permission hint, EBUSY/EAGAIN to the busy hint, and ENOENT/ENODEV/ENXIO
// to the missing hint.
std::string hint_for(const std::string& port, int error_number,
                     const PortEnvironment& environment) {
    switch (error_number) {
        case EACCES:
        case EPERM:
            return permission_hint(port, environment);
        case EBUSY:
        case EAGAIN:  // an exclusive lock held by another program
            return busy_hint(port, environment);
        case ENOENT:
        case ENODEV:
        case ENXIO:
            return missing_hint(port);
        default:
            return std::string(GENERIC_HINT);
    }
}

// Resolves symlinks so that the port compares equal to the fd link targets; on any error the path
// is returned unchanged.
std::string canonical_or_same(const std::string& path) {
    std::error_code error;
    const fs::path canonical = fs::canonical(path, error);
    return error ? path : canonical.string();
}

// Reads the first line of the process's comm; an unreadable or empty file gives "unknown program".
std::string process_name(const fs::path& process_dir) {
    std::ifstream comm(process_dir / "comm");
    std::string name;
    std::getline(comm, name);
    return name.empty() ? std::string("unknown program") : name;
}

// Each entry under fd is a symlink to what the process has open, and it is compared as a string
// with the canonical target.
bool process_holds(const fs::path& process_dir, const std::string& target) {
    std::error_code error;
    fs::directory_iterator descriptors(process_dir / "fd", error);
    if (error) {
        return false;  // another user's process: not ours to see
    }
    for (const fs::directory_entry& descriptor : descriptors) {
        std::error_code link_error;
        const fs::path link = fs::read_symlink(descriptor.path(), link_error);
        if (!link_error && link.string() == target) {
            return true;
        }
    }
    return false;
}

// Only all-digit entries under /proc are processes; the check rejects the empty name.
bool is_process_id(const std::string& name) {
    return !name.empty() &&
           std::all_of(name.begin(), name.end(), [](char c) { return c >= '0' && c <= '9'; });
}

class SystemPortEnvironment : public PortEnvironment {
  public:
    // The running process is skipped so that its own handle is never reported. The result is empty
    // when /proc cannot be listed.
    std::vector<std::string> holders_of(const std::string& port) const override {
        std::vector<std::string> holders;
        const std::string target = canonical_or_same(port);
        const std::string own_pid = std::to_string(getpid());
        std::error_code error;
        fs::directory_iterator processes("/proc", error);
        if (error) {
            return holders;
        }
        for (const fs::directory_entry& process : processes) {
            const std::string pid = process.path().filename().string();
            if (!is_process_id(pid) || pid == own_pid) {
                continue;
            }
            if (process_holds(process.path(), target)) {
                holders.push_back(process_name(process.path()) + " (pid " + pid + ")");
            }
        }
        return holders;
    }

    DeviceNode device_node(const std::string& port) const override {
        // stat follows symlinks, so a by-id link reports the device node behind it.
        struct stat info {};
        if (stat(port.c_str(), &info) != 0) {
            // A default DeviceNode has known false, which sends permission_hint down the
            // default-group path.
            return {};
        }
        DeviceNode node;
        node.known = true;
        // The file-type bits are dropped, so only the permission bits go on to permission_hint.
        node.mode = static_cast<unsigned>(info.st_mode) & 07777u;
        node.gid = info.st_gid;
        // owner and group stay empty when the lookup fails, and the hints fall back to "its owner"
        // or the gid number.
        if (const passwd* owner = getpwuid(info.st_uid)) {
            node.owner = owner->pw_name;
        }
        if (const group* entry = getgrgid(info.st_gid)) {
            node.group = entry->gr_name;
        }
        return node;
    }

    // A group carried by this session is active. A group that is the user's passwd primary group,
    // or lists the user's name, awaits a new login. Anything else, including an unknown group
    // name, is none.
    GroupMembership membership_in(const std::string& group_name) const override {
        const group* entry = getgrnam(group_name.c_str());
        if (!entry) {
            return GroupMembership::none;
        }
        const gid_t gid = entry->gr_gid;
        if (session_has_group(gid)) {
            return GroupMembership::active;
        }
        // The user is identified by the effective uid, matching the effective gid checked in
        // session_has_group.
        const passwd* user = getpwuid(geteuid());
        if (!user) {
            return GroupMembership::none;
        }
        if (user->pw_gid == gid) {
            return GroupMembership::awaits_new_login;
        }
        // gr_mem is a null-terminated array of member names.
        for (char** member = entry->gr_mem; member && *member; ++member) {
            if (user->pw_name && std::strcmp(*member, user->pw_name) == 0) {
                return GroupMembership::awaits_new_login;
            }
        }
        return GroupMembership::none;
    }

  private:
    // Checks the effective gid first, then the supplementary groups. The first getgroups call only
    // counts them, and the search covers only the entries the second call filled.
    static bool session_has_group(gid_t gid) {
        if (getegid() == gid) {
            return true;
        }
        const int count = getgroups(0, nullptr);
        if (count <= 0) {
            return false;
        }
        std::vector<gid_t> groups(static_cast<size_t>(count));
        const int filled = getgroups(count, groups.data());
        return filled > 0 &&
               std::find(groups.begin(), groups.begin() + filled, gid) != groups.begin() + filled;
    }
};

}  // namespace

// A function-local static, built on first call and kept until the program ends, which backs the
// default argument of port_open_hint.
const PortEnvironment& system_port_environment() {
    static const SystemPortEnvironment environment;
    return environment;
}

std::string port_open_hint(const std::string& port, int error_number,
                           const PortEnvironment& environment) {
    return hint_for(port, error_number, environment) + "\n";
}

}  // namespace esptool
