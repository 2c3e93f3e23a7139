#pragma once

#include <QString>
#include <memory>
#include <optional>

#include "window/network_ports.h"

class QWidget;

// The modal dialogs the window shows; tests replace them.
class UserPrompts {
  public:
    virtual ~UserPrompts() = default;
    // Empty when cancelled.
    virtual QString open_file(QWidget* parent, const QString& title, const QString& filter) = 0;
    // A file to write, `suggested` offered first; empty when cancelled.
    virtual QString save_file(QWidget* parent, const QString& title, const QString& suggested,
                              const QString& filter) = 0;
    virtual void warn(QWidget* parent, const QString& title, const QString& text) = 0;
    virtual void inform(QWidget* parent, const QString& title, const QString& text) = 0;
    // Yes/No, No by default; true for Yes.
    virtual bool confirm(QWidget* parent, const QString& title, const QString& text) = 0;
    // The "add network port" dialog; empty when cancelled.
    virtual std::optional<NetworkPortChoice> ask_network_port(QWidget* parent) = 0;
};

std::unique_ptr<UserPrompts> make_dialog_prompts();
