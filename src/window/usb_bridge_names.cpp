/*
 * Names known USB serial devices from their vendor and product ids, and picks the text the port
 * list shows beside a device. Lookups scan the table in order and return the first match.
 */
#include "window/usb_bridge_names.h"

#include <array>

namespace {

constexpr quint16 ESPRESSIF_VENDOR_ID = 0x303a;
constexpr int ANY_PRODUCT = UsbBridge::ANY_PRODUCT;

// Order matters because the first match wins, so a vendor-wide row must stay after that vendor's
// exact rows.
constexpr std::array<UsbBridge, 10> USB_BRIDGES = {{
    {ESPRESSIF_VENDOR_ID, 0x1001, "Espressif USB JTAG/serial (ESP32-S3/C3/C6/H2)"},
    {ESPRESSIF_VENDOR_ID, 0x0002, "Espressif USB CDC (ESP32-S2/S3 native USB)"},
    {ESPRESSIF_VENDOR_ID, ANY_PRODUCT, "Espressif native USB device"},
    {0x10c4, 0xea60, "CP210x USB to UART bridge"},
    {0x1a86, 0x7523, "CH340 USB to serial"},
    {0x1a86, 0x55d4, "CH9102 USB to serial"},
    {0x0403, 0x6001, "FTDI FT232R USB to serial"},
    {0x0403, 0x6010, "FTDI FT2232 USB to serial"},
    {0x0403, 0x6014, "FTDI FT232H USB to serial"},
    {0x0403, 0x6015, "FTDI FT-X USB to serial"},
}};

}  // namespace

std::span<const UsbBridge> known_usb_bridges() {
    return USB_BRIDGES;
}

QString usb_bridge_name(quint16 vendor_id, quint16 product_id) {
    for (const UsbBridge& bridge : known_usb_bridges()) {
        if (bridge.vendor_id == vendor_id &&
            (bridge.product_id == ANY_PRODUCT || bridge.product_id == product_id)) {
            return QString::fromLatin1(bridge.name);
        }
    }
    return {};
}

QString serial_port_description(bool has_usb_ids, quint16 vendor_id, quint16 product_id,
                                const QString& description, const QString& manufacturer) {
    if (has_usb_ids) {
        const QString known = usb_bridge_name(vendor_id, product_id);
        if (!known.isEmpty()) {
            return known;
        }
    }
    // Whitespace-only text counts as missing, so the fallback moves on to the next source.
    if (!description.trimmed().isEmpty()) {
        return description.trimmed();
    }
    if (!manufacturer.trimmed().isEmpty()) {
        return manufacturer.trimmed();
    }
    return QStringLiteral("serial port");
}
