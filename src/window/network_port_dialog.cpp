/*
 * Builds the modal dialog that collects a host, a TCP port and the no-modem-lines option for an
 * RFC 2217 server, and returns them as a NetworkPortChoice. Any edit to one of the three inputs
 * reruns update_state. update_state checks the host with network_host_problem and then either
 * shows the URL the choice would make or shows the problem text. It enables OK only when there is
 * no problem. ask_for_network_port runs the dialog and reads choice() only after the dialog is
 * accepted.
 */
#include "window/network_port_dialog.h"

#include <QCheckBox>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QVBoxLayout>

namespace {

// esptool's documentation uses this port for ser2net.
constexpr int default_tcp_port = 4000;

}  // namespace

NetworkPortDialog::NetworkPortDialog(QWidget* parent) : QDialog(parent) {
    setWindowTitle("Add network port");
    host_edit = new QLineEdit;
    host_edit->setPlaceholderText("raspberrypi.local or 192.168.1.20");
    port_spin = new QSpinBox;
    // Keeps the value within valid TCP port numbers, so choice() never carries 0 or anything above
    // 65535.
    port_spin->setRange(1, 65535);
    port_spin->setValue(default_tcp_port);
    no_modem_lines_cb = new QCheckBox("The server's device has no modem lines");
    no_modem_lines_cb->setToolTip(
        "Tick when the board's reset lines (DTR/RTS) are not wired to the server's serial "
        "device: Tolvane then does not wait for the server to confirm them.");
    url_preview = new QLabel;
    url_preview->setTextInteractionFlags(Qt::TextSelectableByMouse);
    buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel);

    auto* form = new QFormLayout;
    form->addRow("Host:", host_edit);
    form->addRow("Port:", port_spin);
    auto* column = new QVBoxLayout(this);
    column->addWidget(new QLabel("An RFC 2217 serial port, as ser2net serves it."));
    column->addLayout(form);
    column->addWidget(no_modem_lines_cb);
    column->addWidget(url_preview);
    column->addWidget(buttons);

    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    connect(host_edit, &QLineEdit::textChanged, this, &NetworkPortDialog::update_state);
    connect(port_spin, &QSpinBox::valueChanged, this, &NetworkPortDialog::update_state);
    connect(no_modem_lines_cb, &QCheckBox::toggled, this, &NetworkPortDialog::update_state);
    // Runs once before the dialog is shown, so an empty host starts with OK disabled and the
    // preview already says what to enter.
    update_state();
}

NetworkPortChoice NetworkPortDialog::choice() const {
    // The host is trimmed here, so surrounding spaces never reach the URL.
    return {host_edit->text().trimmed(), port_spin->value(), no_modem_lines_cb->isChecked()};
}

void NetworkPortDialog::update_state() {
    const QString problem = network_host_problem(host_edit->text());
    buttons->button(QDialogButtonBox::Ok)->setEnabled(problem.isEmpty());
    url_preview->setText(problem.isEmpty() ? network_port_url(choice()) : problem);
}

std::optional<NetworkPortChoice> ask_for_network_port(QWidget* parent) {
    NetworkPortDialog dialog(parent);
    if (dialog.exec() != QDialog::Accepted) {
        return std::nullopt;
    }
    return dialog.choice();
}
