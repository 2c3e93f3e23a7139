#pragma once

#include <string>

namespace vchip {

// USB identity a device node shows in sysfs.
struct UsbIds {
    std::string vendor;   // "303a"
    std::string product;  // "1001"
    std::string serial;
};

// Where a client finds the chip: a symbolic link to its pseudo-terminal
// and, optionally, an entry in a sysfs-shaped directory as a USB tty has
// (class/tty/<name>/dev with the device numbers, class/tty/<name>/device/..
// with idVendor, idProduct and serial). Both go when the device is
// unplugged and come back, perhaps under another name, when it returns.
class DeviceNode {
  public:
    DeviceNode(std::string sysfs_root, UsbIds ids)
        : sysfs_root_(std::move(sysfs_root)), ids_(std::move(ids)) {}
    ~DeviceNode() { remove(); }
    DeviceNode(const DeviceNode&) = delete;
    DeviceNode& operator=(const DeviceNode&) = delete;

    // Points `link` (nothing when empty) at `device`. Throws
    // std::runtime_error when `link` exists and is not a symbolic link.
    void publish(const std::string& device, const std::string& link);
    void remove();
    const std::string& link() const { return link_; }

  private:
    std::string sysfs_entry() const;

    std::string sysfs_root_;
    UsbIds ids_;
    std::string link_;
};

}  // namespace vchip
