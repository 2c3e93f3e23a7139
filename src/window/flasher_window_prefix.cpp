// The command prefix for the form's esptool choice, and PlatformIO discovery.

#include <QCheckBox>
#include <QLineEdit>

#include "tool/command_prefix.h"
#include "tool/platformio.h"
#include "window/flasher_window.h"

// Copies the four esptool controls into a PrefixChoice and lets esptool_prefix build the command
// words from it. The widgets are read on each call, so _run_form always gets the form as it stands
// at that moment.
QStringList FlasherWindow::_esptool_prefix() const {
    PrefixChoice choice;
    choice.bundled = bundled_tool_cb->isChecked();
    choice.python_text = esptool_python_edit->text();
    choice.script_text = esptool_script_edit->text();
    choice.use_script = use_script_cb->isChecked();
    return esptool_prefix(choice);
}

// Fills only path fields that are empty or blank, so paths the user typed are kept. A found script
// also ticks use_script_cb. The status lists what was found, for example "Auto-detect: python=...,
// esptool.py=...".
void FlasherWindow::_autodetect_platformio() {
    const PlatformioPaths found = find_platformio(_home());
    if (!found.python.isEmpty() && esptool_python_edit->text().trimmed().isEmpty()) {
        esptool_python_edit->setText(found.python);
    }
    if (!found.script.isEmpty() && esptool_script_edit->text().trimmed().isEmpty()) {
        esptool_script_edit->setText(found.script);
    }
    if (!found.script.isEmpty() && !use_script_cb->isChecked()) {
        use_script_cb->setChecked(true);
    }

    QStringList items;
    if (!found.python.isEmpty()) {
        items << "python=" + found.python;
    }
    if (!found.script.isEmpty()) {
        items << "esptool.py=" + found.script;
    }
    _show_status(items.isEmpty() ? QStringLiteral("Auto-detect: no PlatformIO paths found.")
                                 : "Auto-detect: " + items.join(", "),
                 8000);
}
