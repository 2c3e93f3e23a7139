#pragma once

#include <QList>
#include <QString>
#include <QStringList>
#include <memory>

// The serial-port support named by the placeholder when it is missing; a
// flash request refuses an item that carries this name.
inline const QString SERIAL_SUPPORT_NAME = QStringLiteral("QtSerialPort");
inline const QString SERIAL_SUPPORT_MISSING_TEXT =
    QStringLiteral("(%1 is not installed)").arg(SERIAL_SUPPORT_NAME);
inline const QString NO_PORTS_TEXT = QStringLiteral("(no ports found)");

struct PortEntry {
    QString device;
    QString description;
};

class PortLister {
  public:
    virtual ~PortLister() = default;
    virtual bool available() const = 0;
    virtual QList<PortEntry> ports() const = 0;
};

// The entries of a TOLVANE_EXTRA_PORTS value: device paths split at
// `separator`, and rfc2217://HOST:PORT URLs kept whole although ':' is the
// separator on Unix.
QStringList split_extra_ports(const QString& value, QChar separator);

// QtSerialPort's ports, then every entry of TOLVANE_EXTRA_PORTS.
std::unique_ptr<PortLister> make_system_port_lister();
