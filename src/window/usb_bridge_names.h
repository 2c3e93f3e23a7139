#pragma once

#include <QString>
#include <QtGlobal>

#include <span>

// A USB serial device the window names; the udev rule of the package gives
// the same devices to the user at the seat.
struct UsbBridge {
    static constexpr int ANY_PRODUCT = -1;  // matched by vendor alone
    quint16 vendor_id;
    int product_id;
    const char* name;
};

// Exact products first, so a vendor-wide row only catches the rest.
std::span<const UsbBridge> known_usb_bridges();

// A name people recognise for Espressif's own USB device and the common USB
// serial bridges on ESP boards; empty for any other vendor/product pair.
QString usb_bridge_name(quint16 vendor_id, quint16 product_id);

// What the port list shows beside a device: the bridge name when the ids are
// known, else the driver's description, the manufacturer, or "serial port".
QString serial_port_description(bool has_usb_ids, quint16 vendor_id, quint16 product_id,
                                const QString& description, const QString& manufacturer);
