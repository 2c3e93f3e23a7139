/*
 * One table row's controls in a line: the Write check box, an address preset, the address, the
 * path and its buttons. Edits, toggles and preset choices raise changed; Browse and Remove only
 * raise requests for the owner to act on. A preset other than the last one fixes the address and
 * locks its field, and set_idle keeps that lock. address() and path() read the fields as a write
 * uses them.
 */
#include "window/flash_row_editor.h"

#include <QCheckBox>
#include <QComboBox>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QPushButton>
#include <QRegularExpressionValidator>

#include "tool/esptool_words.h"
#include "window/address_presets.h"
#include "window/firmware_paths.h"

FlashRowEditor::FlashRowEditor(QWidget* parent) : QWidget(parent) {
    auto* line = new QHBoxLayout(this);
    line->setContentsMargins(0, 0, 0, 0);
    enabled_cb = new QCheckBox("Write");
    enabled_cb->setChecked(true);
    preset_combo = new QComboBox;
    preset_combo->addItems(ADDRESS_PRESETS);
    // The last preset leaves the address to the person, so a new row starts with an editable
    // address.
    preset_combo->setCurrentIndex(ADDRESS_PRESETS.size() - 1);
    addr_edit = new QLineEdit;
    addr_edit->setPlaceholderText("0x10000");
    // The validator stops impossible input while typing, but it lets partly typed text through, so
    // address() checks the whole text again.
    addr_edit->setValidator(
        new QRegularExpressionValidator(QRegularExpression(FLASH_ADDRESS_PATTERN), addr_edit));
    addr_edit->setMaximumWidth(110);
    file_edit = new QLineEdit;
    browse_btn = new QPushButton("Browse…");
    remove_btn = new QPushButton("Remove");
    line->addWidget(enabled_cb);
    line->addWidget(preset_combo);
    line->addWidget(addr_edit);
    line->addWidget(file_edit, 1);
    line->addWidget(browse_btn);
    line->addWidget(remove_btn);

    // The preset's address is filled in before changed is raised, so anything stored on changed
    // sees the new address.
    connect(preset_combo, &QComboBox::currentIndexChanged, this, [this] {
        apply_preset();
        emit changed();
    });
    connect(enabled_cb, &QCheckBox::toggled, this, &FlashRowEditor::changed);
    connect(addr_edit, &QLineEdit::editingFinished, this, &FlashRowEditor::changed);
    connect(file_edit, &QLineEdit::editingFinished, this, &FlashRowEditor::changed);
    connect(browse_btn, &QPushButton::clicked, this, &FlashRowEditor::browse_requested);
    connect(remove_btn, &QPushButton::clicked, this, &FlashRowEditor::remove_requested);
    apply_preset();
}

void FlashRowEditor::set_number(int number) {
    const QString name = QStringLiteral("file %1").arg(number);
    enabled_cb->setAccessibleName("Write " + name);
    preset_combo->setAccessibleName("Address preset of " + name);
    addr_edit->setAccessibleName("Flash address of " + name);
    file_edit->setAccessibleName("Path of " + name);
    browse_btn->setAccessibleName("Choose " + name + "…");
    remove_btn->setAccessibleName("Remove " + name);
}

void FlashRowEditor::set_row(const FlashRow& row, int preset_index) {
    // Blocking this widget's own signals keeps changed from firing while a stored row is loaded.
    const QSignalBlocker quiet(this);
    enabled_cb->setChecked(row.enabled);
    addr_edit->setText("0x" + QString::number(row.address, 16));
    // A preset index outside the list falls back to the last preset, where the address stays as
    // typed.
    preset_combo->setCurrentIndex(preset_index >= 0 && preset_index < ADDRESS_PRESETS.size()
                                      ? preset_index
                                      : ADDRESS_PRESETS.size() - 1);
    file_edit->setText(row.path);
}

void FlashRowEditor::set_idle(bool idle) {
    for (QWidget* control : std::initializer_list<QWidget*>{enabled_cb, preset_combo, file_edit,
                                                            browse_btn, remove_btn}) {
        control->setEnabled(idle);
    }
    // The address field opens only while idle and on the last preset; the fixed presets keep it
    // locked.
    addr_edit->setEnabled(idle && preset_combo->currentIndex() == ADDRESS_PRESETS.size() - 1);
}

bool FlashRowEditor::enabled() const {
    return enabled_cb->isChecked();
}

std::optional<quint32> FlashRowEditor::address() const {
    const QString text = addr_edit->text().trimmed();
    // The anchored match makes the whole text fit the pattern, not just a part of it.
    if (!QRegularExpression(QRegularExpression::anchoredPattern(FLASH_ADDRESS_PATTERN))
             .match(text)
             .hasMatch()) {
        return std::nullopt;
    }
    bool fits = false;
    // mid(2) drops the two-character prefix, so "0x10000" reads "10000" as hex, which is 65536; a
    // value wider than 32 bits fails the conversion and gives none.
    const quint32 value = text.mid(2).toUInt(&fits, 16);
    return fits ? std::optional<quint32>(value) : std::nullopt;
}

QString FlashRowEditor::path() const {
    return strip_quotes(file_edit->text().trimmed());
}

// The same presets as the firmware field: the last one leaves the address
// to the person.
void FlashRowEditor::apply_preset() {
    // Preset 0 fixes the address at 0x0 and preset 1 at 0x10000, with the field locked; any other
    // index unlocks it.
    switch (preset_combo->currentIndex()) {
        case 0:
            addr_edit->setText("0x0");
            addr_edit->setEnabled(false);
            break;
        case 1:
            addr_edit->setText("0x10000");
            addr_edit->setEnabled(false);
            break;
        default:
            addr_edit->setEnabled(true);
            break;
    }
}
