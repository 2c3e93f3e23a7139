/*
 * Makes a chip's pseudo-terminal visible to clients through a symbolic link and, when a sysfs root
 * is given, a tty entry under it with USB ids and device numbers. publish always calls remove
 * first, so at most one link and one entry exist at a time. link_ records the current link, and
 * both sysfs_entry and remove depend on it.
 */
#include "sim/device_node.h"

#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <stdexcept>

namespace vchip {

namespace fs = std::filesystem;

std::string DeviceNode::sysfs_entry() const {
    // The entry is named after the link's file name, so the link /tmp/ttyV0 gives
    // <root>/class/tty/ttyV0.
    return sysfs_root_ + "/class/tty/" + fs::path(link_).filename().string();
}

void DeviceNode::publish(const std::string& device, const std::string& link) {
    remove();
    if (link.empty())
        return;
    // Replace an old link, but never a file someone else made.
    struct stat existing {};
    if (::lstat(link.c_str(), &existing) == 0 && !S_ISLNK(existing.st_mode))
        throw std::runtime_error(link + " exists and is not a symbolic link; not replacing it");
    // Set before the sysfs files are written because sysfs_entry reads it, and cleared again if
    // the link cannot be made.
    link_ = link;
    // The kernel lists the device before its node appears.
    struct stat node {};
    // The sysfs entry is written only when a root is configured and the device can be stat'ed for
    // its numbers.
    if (!sysfs_root_.empty() && ::stat(device.c_str(), &node) == 0) {
        const fs::path entry = sysfs_entry();
        std::error_code ignored;
        fs::create_directories(entry / "device", ignored);
        // device/.. is where a USB tty's interface keeps its device's ids.
        std::ofstream(entry / "idVendor") << ids_.vendor << '\n';
        std::ofstream(entry / "idProduct") << ids_.product << '\n';
        std::ofstream(entry / "serial") << ids_.serial << '\n';
        // Writes st_rdev as major:minor, for example 136:3.
        std::ofstream(entry / "dev") << major(node.st_rdev) << ':' << minor(node.st_rdev) << '\n';
    }
    ::unlink(link.c_str());
    if (::symlink(device.c_str(), link.c_str()) != 0) {
        link_.clear();
        throw std::runtime_error("cannot link " + link + ": " + std::strerror(errno));
    }
}

void DeviceNode::remove() {
    if (link_.empty())
        return;
    if (!sysfs_root_.empty()) {
        std::error_code ignored;
        fs::remove_all(sysfs_entry(), ignored);
    }
    ::unlink(link_.c_str());
    link_.clear();
}

}  // namespace vchip
