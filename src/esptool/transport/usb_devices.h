#pragma once

#include <optional>
#include <string>
#include <vector>

namespace esptool {

// What stays the same when a USB serial device enumerates again, perhaps
// under another name (ttyACM0 becoming ttyACM1).
struct UsbIdentity {
    std::string vendor;   // "303a"
    std::string product;  // "1001"
    std::string serial;   // empty when the device reports none
    bool operator==(const UsbIdentity&) const = default;
};

// Espressif's USB-Serial/JTAG device.
bool is_usb_serial_jtag(const UsbIdentity& identity);

// Finds USB serial devices by what they are rather than by name.
class UsbDevices {
  public:
    virtual ~UsbDevices() = default;
    // The USB device behind `port`, if it is one.
    virtual std::optional<UsbIdentity> identify(const std::string& port) const = 0;
    // The ports of present devices with this identity.
    virtual std::vector<std::string> ports_of(const UsbIdentity& identity) const = 0;
};

// The kernel's view: <sysfs_root>/class/tty/<name>/dev holds a tty's device
// numbers, <sysfs_root>/class/tty/<name>/device/.. its USB ids, and the port
// is <dev_dir>/<name>.
class SysfsUsbDevices : public UsbDevices {
  public:
    explicit SysfsUsbDevices(std::string sysfs_root = "/sys", std::string dev_dir = "/dev")
        : sysfs_root_(std::move(sysfs_root)), dev_dir_(std::move(dev_dir)) {}

    std::optional<UsbIdentity> identify(const std::string& port) const override;
    std::vector<std::string> ports_of(const UsbIdentity& identity) const override;

  private:
    std::optional<UsbIdentity> identity_of(const std::string& tty_entry) const;

    std::string sysfs_root_;
    std::string dev_dir_;
};

}  // namespace esptool
