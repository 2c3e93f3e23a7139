#pragma once

#include <QString>
#include <QStringList>

class QSettings;

// What the "add network port" dialog asks for.
struct NetworkPortChoice {
    QString host;
    int port = 0;
    // The server's device has no DTR/RTS: do not wait for it to confirm them.
    bool no_modem_lines = false;
};

inline const QString ADD_NETWORK_PORT_TEXT = QStringLiteral("(add network port…)");
inline const QString NETWORK_PORT_DESCRIPTION = QStringLiteral("network port");

// rfc2217://HOST:PORT, with ?ign_set_control when the device has no modem
// lines; an IPv6 address goes in brackets.
QString network_port_url(const NetworkPortChoice& choice);

// Why `host` cannot name a server, or empty when it can.
QString network_host_problem(const QString& host);

bool is_network_port_url(const QString& port);

// The remembered network ports, in the order they were added.
QStringList stored_network_ports(QSettings& settings);
// Adds `url` at the end unless already there; written at once.
void remember_network_port(QSettings& settings, const QString& url);
void forget_network_port(QSettings& settings, const QString& url);
