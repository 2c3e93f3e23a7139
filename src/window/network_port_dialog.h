#pragma once

#include <QDialog>
#include <optional>

#include "window/network_ports.h"

class QCheckBox;
class QDialogButtonBox;
class QLabel;
class QLineEdit;
class QSpinBox;

// Asks for an RFC 2217 server: host, TCP port, and whether the device behind
// it lacks modem lines. OK stays disabled until the host can name a server.
class NetworkPortDialog : public QDialog {
    Q_OBJECT

  public:
    explicit NetworkPortDialog(QWidget* parent = nullptr);

    NetworkPortChoice choice() const;

    QLineEdit* host_edit;
    QSpinBox* port_spin;
    QCheckBox* no_modem_lines_cb;
    QLabel* url_preview;
    QDialogButtonBox* buttons;

  private:
    void update_state();
};

// Shows the dialog modally; empty when cancelled.
std::optional<NetworkPortChoice> ask_for_network_port(QWidget* parent);
