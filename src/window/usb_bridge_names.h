#pragma once

#include <QString>
#include <QtGlobal>

// A name people recognise for Espressif's own USB device and the common USB
// serial bridges on ESP boards; empty for any other vendor/product pair.
QString usb_bridge_name(quint16 vendor_id, quint16 product_id);

// What the port list shows beside a device: the bridge name when the ids are
// known, else the driver's description, the manufacturer, or "serial port".
QString serial_port_description(bool has_usb_ids, quint16 vendor_id, quint16 product_id,
                                const QString& description, const QString& manufacturer);
