/*
 * Maps serial ports to USB identities and back by reading Linux sysfs. identify() stats the port
 * and turns its device numbers into a "major:minor" string. It then looks in
 * <sysfs_root>/class/tty for the entry whose dev file matches and reads the ids from the USB
 * device above that entry. ports_of() reads each tty entry's ids and keeps the <dev_dir> names of
 * those that match and exist. first_line() reads every sysfs value.
 */
#include "esptool/transport/usb_devices.h"

#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <filesystem>
#include <fstream>

namespace esptool {

namespace fs = std::filesystem;

namespace {

// A missing or unreadable file gives an empty string, which identity_of takes to mean no USB
// device; trailing CR and spaces are trimmed.
std::string first_line(const fs::path& file) {
    std::ifstream in(file);
    std::string line;
    std::getline(in, line);
    while (!line.empty() && (line.back() == '\r' || line.back() == ' ')) {
        line.pop_back();
    }
    return line;
}

}  // namespace

bool is_usb_serial_jtag(const UsbIdentity& identity) {
    return identity.vendor == "303a" && identity.product == "1001";
}

std::optional<UsbIdentity> SysfsUsbDevices::identity_of(const std::string& tty_entry) const {
    // The tty's device is the USB interface; the ids sit on its parent.
    const fs::path usb_device = fs::path(tty_entry) / "device" / "..";
    UsbIdentity identity{first_line(usb_device / "idVendor"), first_line(usb_device / "idProduct"),
                         first_line(usb_device / "serial")};
    // The serial may be empty, but vendor and product must both be present for the tty to count as
    // USB.
    if (identity.vendor.empty() || identity.product.empty()) {
        return std::nullopt;
    }
    return identity;
}

std::optional<UsbIdentity> SysfsUsbDevices::identify(const std::string& port) const {
    struct stat node {};
    if (::stat(port.c_str(), &node) != 0 || !S_ISCHR(node.st_mode)) {
        return std::nullopt;
    }
    // By device numbers, so links such as /dev/serial/by-id/... work too.
    const std::string numbers =
        std::to_string(major(node.st_rdev)) + ":" + std::to_string(minor(node.st_rdev));
    // A sysfs tree that can't be listed sets `error` and yields an empty loop, so the result is
    // nullopt, or no ports, rather than an exception.
    std::error_code error;
    for (const auto& entry :
         fs::directory_iterator(fs::path(sysfs_root_) / "class" / "tty", error)) {
        if (first_line(entry.path() / "dev") == numbers) {
            return identity_of(entry.path().string());
        }
    }
    return std::nullopt;
}

std::vector<std::string> SysfsUsbDevices::ports_of(const UsbIdentity& identity) const {
    std::vector<std::string> ports;
    std::error_code error;
    for (const auto& entry :
         fs::directory_iterator(fs::path(sysfs_root_) / "class" / "tty", error)) {
        const std::optional<UsbIdentity> found = identity_of(entry.path().string());
        const fs::path port = fs::path(dev_dir_) / entry.path().filename();
        // sysfs can list a device a moment before its node exists.
        if (found && *found == identity && fs::exists(port, error)) {
            ports.push_back(port.string());
        }
    }
    return ports;
}

}  // namespace esptool
