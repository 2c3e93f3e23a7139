#include "port_lister.h"

#include "usb_bridge_names.h"

#include <QDir>
#include <QProcessEnvironment>

#ifdef TOLVANE_HAVE_SERIALPORT
#include <QSerialPortInfo>
#endif

namespace {

QList<PortEntry> extra_ports() {
    QList<PortEntry> entries;
    const QString value = qEnvironmentVariable("TOLVANE_EXTRA_PORTS");
    for (const QString& path : value.split(QDir::listSeparator(), Qt::SkipEmptyParts)) {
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
