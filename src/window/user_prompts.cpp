/*
 * Implements UserPrompts with the standard Qt file dialogs and message boxes, plus the
 * network-port dialog; make_dialog_prompts gives the window this implementation.
 */
#include "window/user_prompts.h"

#include <QFileDialog>
#include <QMessageBox>

#include "window/network_port_dialog.h"

namespace {

class DialogPrompts : public UserPrompts {
  public:
    QString open_file(QWidget* parent, const QString& title, const QString& filter) override {
        // An empty start directory leaves the starting folder to QFileDialog; cancelling returns
        // an empty string.
        return QFileDialog::getOpenFileName(parent, title, QString(), filter);
    }

    QString save_file(QWidget* parent, const QString& title, const QString& suggested,
                      const QString& filter) override {
        return QFileDialog::getSaveFileName(parent, title, suggested, filter);
    }

    void warn(QWidget* parent, const QString& title, const QString& text) override {
        QMessageBox::warning(parent, title, text);
    }

    void inform(QWidget* parent, const QString& title, const QString& text) override {
        QMessageBox::information(parent, title, text);
    }

    bool confirm(QWidget* parent, const QString& title, const QString& text) override {
        // No is the default button, so pressing Enter declines.
        return QMessageBox::question(parent, title, text, QMessageBox::Yes | QMessageBox::No,
                                     QMessageBox::No) == QMessageBox::Yes;
    }

    std::optional<NetworkPortChoice> ask_network_port(QWidget* parent) override {
        // Passes straight through to ask_for_network_port, which returns empty on cancel.
        return ask_for_network_port(parent);
    }
};

}  // namespace

std::unique_ptr<UserPrompts> make_dialog_prompts() {
    return std::make_unique<DialogPrompts>();
}
