/*
 * Test doubles for the window's seams, plus a fixture that builds a FlasherWindow on them.
 * FakePorts returns whatever list and availability the test sets. FakePrompts appends each dialog
 * it is asked for to shown and returns preset answers. WindowFixture holds the temporary folder,
 * an INI settings file inside it, both fakes, and the window, which exists only after open().
 */
#pragma once

#include <QStringList>

#include "window/flasher_window.h"

// A port list the test sets.
class FakePorts : public PortLister {
  public:
    bool is_available = true;
    QList<PortEntry> entries;

    bool available() const override { return is_available; }
    QList<PortEntry> ports() const override { return entries; }
};

// Records every dialog and answers with what the test chose.
class FakePrompts : public UserPrompts {
  public:
    QString file_to_choose;
    QString file_to_save;  // empty: the save dialog is cancelled
    bool answer_yes = true;
    std::optional<NetworkPortChoice> network_port;  // empty: the dialog is cancelled
    QStringList shown;                              // "kind|title|text"

    QString open_file(QWidget*, const QString& title, const QString& filter) override {
        shown << "open|" + title + "|" + filter;
        return file_to_choose;
    }
    QString save_file(QWidget*, const QString& title, const QString& suggested,
                      const QString& filter) override {
        shown << "save|" + title + "|" + suggested + "|" + filter;
        return file_to_save;
    }
    void warn(QWidget*, const QString& title, const QString& text) override {
        shown << "warn|" + title + "|" + text;
    }
    void inform(QWidget*, const QString& title, const QString& text) override {
        shown << "inform|" + title + "|" + text;
    }
    bool confirm(QWidget*, const QString& title, const QString& text) override {
        shown << "confirm|" + title + "|" + text;
        return answer_yes;
    }
    std::optional<NetworkPortChoice> ask_network_port(QWidget*) override {
        shown << "network port";
        return network_port;
    }
};

#include <QSettings>
#include <QTemporaryDir>
#include <memory>

// A window on throw-away settings with fake ports and dialogs.
struct WindowFixture {
    // Declared before settings because members are built in declaration order and the settings
    // path comes from directory. Members are destroyed in reverse order, so the window goes first.
    QTemporaryDir directory;
    std::unique_ptr<QSettings> settings =
        std::make_unique<QSettings>(directory.filePath("settings.ini"), QSettings::IniFormat);
    std::shared_ptr<FakePorts> ports = std::make_shared<FakePorts>();
    std::shared_ptr<FakePrompts> prompts = std::make_shared<FakePrompts>();
    std::unique_ptr<FlasherWindow> window;

    // Starts with one USB serial port listed.
    WindowFixture() { ports->entries = {{"/dev/ttyUSB0", "CP2102 USB to UART"}}; }

    FlasherWindow& open() {
        // Each call replaces any earlier window. The window gets the settings as a raw pointer,
        // and this fixture owns them.
        window = std::make_unique<FlasherWindow>(settings.get(), WindowSeams{ports, prompts});
        return *window;
    }
};
