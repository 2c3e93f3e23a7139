/*
 * Adds the remembered RFC 2217 ports and an "add" item to the window's port combo box, and manages
 * the Forget button for them. Picking the add item runs the network-port prompt. A valid answer is
 * stored in settings, and list_changed asks the window to rebuild the list. Cancelling or giving a
 * bad answer puts the selection back on the last real port. Forget removes the selected stored URL
 * and also emits list_changed.
 */
#include "window/network_port_list.h"

#include <QComboBox>
#include <QPushButton>
#include <QSettings>

#include "window/network_ports.h"
#include "window/user_prompts.h"

// Parented to the combo box, so this object is deleted along with it.
NetworkPortList::NetworkPortList(QComboBox* ports, QSettings& settings, UserPrompts& prompts,
                                 QWidget* dialog_parent)
    : QObject(ports),
      _ports(ports),
      _settings(settings),
      _prompts(prompts),
      _dialog_parent(dialog_parent) {
    forget_port_btn = new QPushButton("Forget");
    forget_port_btn->setToolTip("Remove this network port from the list");
    forget_port_btn->setVisible(false);
    connect(forget_port_btn, &QPushButton::clicked, this, &NetworkPortList::_forget);
    connect(_ports, &QComboBox::activated, this, &NetworkPortList::_on_activated);
    connect(_ports, &QComboBox::currentIndexChanged, this, &NetworkPortList::_on_selected);
}

void NetworkPortList::append_items() {
    QStringList listed;
    // Item data holds the device or URL; collecting it first keeps a remembered port that is
    // already listed from being added twice.
    for (int index = 0; index < _ports->count(); ++index) {
        listed << _ports->itemData(index).toString();
    }
    for (const QString& url : stored_network_ports(_settings)) {
        if (!listed.contains(url)) {
            _ports->addItem(url + "  —  " + NETWORK_PORT_DESCRIPTION, url);
        }
    }
    // Added without data, which is how _on_activated tells it apart from a real port whose text
    // happens to match.
    _ports->addItem(ADD_NETWORK_PORT_TEXT);
}

void NetworkPortList::set_idle(bool idle) {
    forget_port_btn->setEnabled(idle);
}

void NetworkPortList::_on_activated(int index) {
    if (index >= 0 && _ports->itemText(index) == ADD_NETWORK_PORT_TEXT &&
        !_ports->itemData(index).isValid()) {
        _add();
    }
}

void NetworkPortList::_on_selected(int index) {
    const bool adding = index >= 0 && _ports->itemText(index) == ADD_NETWORK_PORT_TEXT;
    // Only a real port becomes the fallback that _back_to_previous returns to.
    if (index >= 0 && !adding) {
        _last_index = index;
    }
    const QString device = _ports->itemData(index).toString();
    forget_port_btn->setVisible(!device.isEmpty() &&
                                stored_network_ports(_settings).contains(device));
}

// Leaving the "add" item selected would make it the port.
void NetworkPortList::_back_to_previous() {
    // The add item is always last, so an index at or past it falls back to the first item.
    _ports->setCurrentIndex(_last_index < _ports->count() - 1 ? _last_index : 0);
}

void NetworkPortList::_add() {
    const std::optional<NetworkPortChoice> choice = _prompts.ask_network_port(_dialog_parent);
    if (!choice) {
        _back_to_previous();
        return;
    }
    QString problem = network_host_problem(choice->host);
    // Checked again here because the prompt can be replaced and need not enforce the dialog's own
    // limits.
    if (problem.isEmpty() && (choice->port < 1 || choice->port > 65535)) {
        problem = "The port must be a number from 1 to 65535.";
    }
    if (!problem.isEmpty()) {
        _prompts.warn(_dialog_parent, "Network port", problem);
        _back_to_previous();
        return;
    }
    const QString url = network_port_url(*choice);
    remember_network_port(_settings, url);
    emit list_changed(url, "Added network port " + url);
}

void NetworkPortList::_forget() {
    const QString url = _ports->currentData().toString();
    if (url.isEmpty() || !stored_network_ports(_settings).contains(url)) {
        return;
    }
    forget_network_port(_settings, url);
    emit list_changed({}, "Forgot network port " + url);
}
