#include "window/network_ports.h"

#include <QSettings>

namespace {

const QString settings_key = QStringLiteral("ports/network");
const QString scheme = QStringLiteral("rfc2217://");

void store(QSettings& settings, const QStringList& urls) {
    if (urls.isEmpty()) {
        // An empty list removes the key rather than storing an empty value.
        settings.remove(settings_key);
    } else {
        settings.setValue(settings_key, urls);
    }
    settings.sync();
}

}  // namespace

QString network_port_url(const NetworkPortChoice& choice) {
    const QString host = choice.host.trimmed();
    QString url = scheme + (host.contains(':') ? "[" + host + "]" : host) + ":" +
                  QString::number(choice.port);
    if (choice.no_modem_lines) {
        url += QStringLiteral("?ign_set_control");
    }
    return url;
}

QString network_host_problem(const QString& host) {
    const QString trimmed = host.trimmed();
    if (trimmed.isEmpty()) {
        return QStringLiteral("Enter the host name or IP address of the server.");
    }
    for (const QChar c : trimmed) {
        if (c.isSpace()) {
            return QStringLiteral("A host name cannot contain spaces.");
        }
        // These characters delimit parts of a URL, and brackets are added by network_port_url
        // itself.
        if (QStringLiteral("/?#@[]&").contains(c)) {
            return QStringLiteral("A host name cannot contain '%1'.").arg(c);
        }
    }
    return {};
}

bool is_network_port_url(const QString& port) {
    return port.startsWith(scheme, Qt::CaseInsensitive);
}

QStringList stored_network_ports(QSettings& settings) {
    QStringList urls;
    for (const QString& url : settings.value(settings_key).toStringList()) {
        if (is_network_port_url(url) && !urls.contains(url)) {
            urls << url;
        }
    }
    return urls;
}

void remember_network_port(QSettings& settings, const QString& url) {
    QStringList urls = stored_network_ports(settings);
    if (!urls.contains(url)) {
        urls << url;
        store(settings, urls);
    }
}

void forget_network_port(QSettings& settings, const QString& url) {
    QStringList urls = stored_network_ports(settings);
    // Settings are written only when something was actually removed.
    if (urls.removeAll(url) > 0) {
        store(settings, urls);
    }
}
