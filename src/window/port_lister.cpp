/*
 * Lists serial ports for the window: QtSerialPort's ports, each with a readable description,
 * followed by any entries of the TOLVANE_EXTRA_PORTS environment variable. split_extra_ports cuts
 * that variable at the platform's list separator while keeping rfc2217 URLs whole.
 * make_system_port_lister returns the lister the window uses.
 */
#include "window/port_lister.h"

#include "window/usb_bridge_names.h"

#include <QDir>
#include <QProcessEnvironment>

#ifdef TOLVANE_HAVE_SERIALPORT
#include <QSerialPortInfo>
#endif

QStringList split_extra_ports(const QString& value, QChar separator) {
    static const QString scheme = QStringLiteral("rfc2217://");
    QStringList entries;
    qsizetype start = 0;
    while (start < value.size()) {
        qsizetype end = value.indexOf(separator, start);
        if (value.mid(start, scheme.size()).compare(scheme, Qt::CaseInsensitive) == 0) {
            // HOST (an IPv6 one in brackets), ':', then PORT and its options.
            qsizetype host_end = start + scheme.size();
            if (host_end < value.size() && value.at(host_end) == '[') {
                host_end = value.indexOf(']', host_end);
            }
            const qsizetype colon = host_end < 0 ? -1 : value.indexOf(':', host_end);
            // A URL without a colon after its host, or with an unclosed bracket, takes the rest of
            // the value.
            end = colon < 0 ? -1 : value.indexOf(separator, separator == ':' ? colon + 1 : start);
        }
        if (end < 0) {
            end = value.size();
        }
        // Empty entries from doubled separators are dropped.
        if (end > start) {
            entries << value.mid(start, end - start);
        }
        start = end + 1;
    }
    return entries;
}

namespace {

QList<PortEntry> extra_ports() {
    QList<PortEntry> entries;
    const QString value = qEnvironmentVariable("TOLVANE_EXTRA_PORTS");
    for (const QString& path : split_extra_ports(value, QDir::listSeparator())) {
        entries.append({path, QStringLiteral("extra port")});
    }
    return entries;
}

class SystemPortLister : public PortLister {
  public:
    bool available() const override {
#ifdef TOLVANE_HAVE_SERIALPORT
        return true;
#else
        return false;
#endif
    }

    // Extra ports are appended even when the program is built without serial-port support.
    QList<PortEntry> ports() const override {
        QList<PortEntry> entries;
#ifdef TOLVANE_HAVE_SERIALPORT
        for (const QSerialPortInfo& info : QSerialPortInfo::availablePorts()) {
            const bool has_usb_ids = info.hasVendorIdentifier() && info.hasProductIdentifier();
            entries.append({info.systemLocation(),
                            serial_port_description(has_usb_ids, info.vendorIdentifier(),
                                                    info.productIdentifier(), info.description(),
                                                    info.manufacturer())});
        }
#endif
        entries.append(extra_ports());
        return entries;
    }
};

}  // namespace

std::unique_ptr<PortLister> make_system_port_lister() {
    return std::make_unique<SystemPortLister>();
}
