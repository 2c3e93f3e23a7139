// Remembering the form between runs.

#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QSettings>

#include "window/board_care.h"
#include "window/file_table.h"
#include "window/flasher_window.h"
#include "window/monitor_pane.h"

namespace {

// Leaves the combo as it is when the stored text is not one of its items, so an unknown chip or
// baud keeps the current choice.
void select_text(QComboBox* combo, const QString& text) {
    const int index = combo->findText(text);
    if (index >= 0) {
        combo->setCurrentIndex(index);
    }
}

// Anything but a whole number from 0 to 2 loads as the first preset.
int stored_preset(const QVariant& value) {
    bool whole = false;
    const int index = value.toString().trimmed().toInt(&whole);
    // For example, "1" loads index 1 and " 2 " loads 2 after trimming. "abc" fails toInt, and "-1"
    // fails the range check; both load 0.
    return whole && index >= 0 && index < ADDRESS_PRESETS.size() ? index : 0;
}

}  // namespace

// Each key falls back to its default when missing. After the window's own fields, each pane reads
// its own keys from the same QSettings object.
void FlasherWindow::_load_settings() {
    QSettings& s = *_settings;
    esptool_python_edit->setText(s.value("esptool/python", "").toString());
    esptool_script_edit->setText(s.value("esptool/script", "").toString());
    use_script_cb->setChecked(s.value("esptool/use_script", false).toBool());
    file_edit->setText(s.value("flash/firmware_path", "").toString());
    select_text(chip_combo, s.value("flash/chip", "esp32").toString());
    select_text(baud_combo, s.value("flash/baud", "921600").toString());
    preset_combo->setCurrentIndex(stored_preset(s.value("flash/preset_idx", 0)));
    // The address is set after the preset index, so the stored address is what ends up in
    // addr_edit.
    addr_edit->setText(s.value("flash/address", "0x0").toString());
    erase_cb->setChecked(s.value("flash/erase", false).toBool());
    verify_cb->setChecked(s.value("flash/verify", false).toBool());
    compress_cb->setChecked(s.value("flash/compress", true).toBool());
    board_care->load_settings(s);
    monitor_pane->load_settings(s);
    file_table->load_settings(s);
}

// Text fields are stored trimmed. sync at the end writes everything to storage at once instead of
// leaving it pending.
void FlasherWindow::_save_settings() {
    QSettings& s = *_settings;
    s.setValue("esptool/python", esptool_python_edit->text().trimmed());
    s.setValue("esptool/script", esptool_script_edit->text().trimmed());
    s.setValue("esptool/use_script", use_script_cb->isChecked());
    s.setValue("flash/firmware_path", file_edit->text().trimmed());
    s.setValue("flash/chip", chip_combo->currentText().trimmed());
    s.setValue("flash/baud", baud_combo->currentText().trimmed());
    s.setValue("flash/preset_idx", preset_combo->currentIndex());
    s.setValue("flash/address", addr_edit->text().trimmed());
    s.setValue("flash/erase", erase_cb->isChecked());
    s.setValue("flash/verify", verify_cb->isChecked());
    s.setValue("flash/compress", compress_cb->isChecked());
    board_care->save_settings(s);
    monitor_pane->save_settings(s);
    file_table->save_settings(s);
    s.sync();
}

// Any finished edit, toggle or combo change saves the whole form, not only the value that changed.
// Text edits save on editingFinished, so typing alone does not write settings. The panes report
// their own changes through settings_changed.
void FlasherWindow::_connect_save_triggers() {
    for (QLineEdit* edit : {esptool_python_edit, esptool_script_edit, file_edit, addr_edit}) {
        connect(edit, &QLineEdit::editingFinished, this, &FlasherWindow::_save_settings);
    }
    for (QCheckBox* box : {use_script_cb, erase_cb, verify_cb, compress_cb}) {
        connect(box, &QCheckBox::toggled, this, &FlasherWindow::_save_settings);
    }
    for (QComboBox* combo : {chip_combo, baud_combo, preset_combo}) {
        connect(combo, &QComboBox::currentIndexChanged, this, &FlasherWindow::_save_settings);
    }
    connect(board_care, &BoardCare::settings_changed, this, &FlasherWindow::_save_settings);
    connect(monitor_pane, &MonitorPane::settings_changed, this, &FlasherWindow::_save_settings);
}
