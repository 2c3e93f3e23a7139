// Network ports in the port list: the remembered ones after the local ports,
// the item that adds one, and forgetting one.

#include <QComboBox>
#include <QPushButton>
#include <QSettings>

#include "window/flasher_window.h"
#include "window/network_ports.h"

void FlasherWindow::_append_network_port_items() {
    // Collects the device of every listed item, so that a remembered URL that is already shown is
    // not added twice.
    const QStringList listed = [this] {
        QStringList devices;
        for (int index = 0; index < port_combo->count(); ++index) {
            devices << port_combo->itemData(index).toString();
        }
        return devices;
    }();
    for (const QString& url : stored_network_ports(*_settings)) {
        if (!listed.contains(url)) {
            port_combo->addItem(url + "  —  " + NETWORK_PORT_DESCRIPTION, url);
        }
    }
    // The add item is last and carries no data, which is how _on_port_activated and
    // _add_network_port recognise it.
    port_combo->addItem(ADD_NETWORK_PORT_TEXT);
}

void FlasherWindow::_on_port_activated(int index) {
    // Needs both the add item's text and missing data, so a real device whose text happens to
    // match does not open the dialog.
    if (index >= 0 && port_combo->itemText(index) == ADD_NETWORK_PORT_TEXT &&
        !port_combo->itemData(index).isValid()) {
        _add_network_port();
    }
}

void FlasherWindow::_on_port_selected(int index) {
    const bool adding = index >= 0 && port_combo->itemText(index) == ADD_NETWORK_PORT_TEXT;
    // Only real choices are remembered, so a cancelled add can go back to the port chosen before.
    if (index >= 0 && !adding) {
        _last_port_index = index;
    }
    const QString device = port_combo->itemData(index).toString();
    // The forget button is shown only for a device that is a remembered network port.
    forget_port_btn->setVisible(!device.isEmpty() &&
                                stored_network_ports(*_settings).contains(device));
}

void FlasherWindow::_add_network_port() {
    const int previous = _last_port_index;
    const std::optional<NetworkPortChoice> choice = _seams.prompts->ask_network_port(this);
    if (!choice) {
        // The last item is always the add item, so previous is restored only if it lies before it.
        // Example: with 5 items, index 2 is restored, while 4 or more falls back to 0.
        port_combo->setCurrentIndex(previous < port_combo->count() - 1 ? previous : 0);
        return;
    }
    QString problem = network_host_problem(choice->host);
    // The host is checked first; the port range of 1 to 65535 is checked only when the host is
    // acceptable.
    if (problem.isEmpty() && (choice->port < 1 || choice->port > 65535)) {
        problem = "The port must be a number from 1 to 65535.";
    }
    if (!problem.isEmpty()) {
        _seams.prompts->warn(this, "Network port", problem);
        port_combo->setCurrentIndex(previous < port_combo->count() - 1 ? previous : 0);
        return;
    }
    const QString url = network_port_url(*choice);
    // The URL is stored before the list is rebuilt, so refresh_ports lists it and _select_port can
    // find it.
    remember_network_port(*_settings, url);
    refresh_ports();
    _select_port(url);
    _show_status("Added network port " + url, 5000);
}

void FlasherWindow::_forget_network_port() {
    const QString url = _selected_port();
    // Only remembered network ports can be forgotten; any other selection is left alone.
    if (!stored_network_ports(*_settings).contains(url)) {
        return;
    }
    forget_network_port(*_settings, url);
    refresh_ports();
    _show_status("Forgot network port " + url, 5000);
}

void FlasherWindow::_select_port(const QString& device) {
    const int index = port_combo->findData(device);
    if (index >= 0) {
        port_combo->setCurrentIndex(index);
    }
}
