/*
 * Lays out the board row: backup, restore and partitions buttons, the keep-settings check box, and
 * the embedded BoardInfo button. It also creates the partition dialog and wires every signal to
 * BoardCare's handlers, which are defined in the other board_care files. The remaining methods
 * pass idle state, run output and saved settings between the window and these parts. The MAC found
 * in run output is held for naming backups until `forget_board` clears it.
 */
#include "window/board_care.h"

#include <QCheckBox>
#include <QHBoxLayout>
#include <QPushButton>
#include <QSettings>

#include "tool/board_backup.h"
#include "window/board_info.h"
#include "window/partition_dialog.h"

BoardCare::BoardCare(RunHost host, UserPrompts& prompts, QWidget* dialog_parent)
    : _host(std::move(host)), _prompts(prompts), _dialog_parent(dialog_parent) {
    auto* board_row = new QHBoxLayout(this);
    board_row->setContentsMargins(0, 0, 0, 0);
    backup_btn = new QPushButton("Back up flash…");
    backup_btn->setToolTip("Read the whole flash of the board into a file");
    restore_btn = new QPushButton("Restore…");
    restore_btn->setToolTip("Write a flash backup back to the board at 0x0");
    restore_btn->setAccessibleName("Restore flash backup…");
    partitions_btn = new QPushButton("Partitions…");
    partitions_btn->setToolTip("Read and show the board's partition table");
    keep_settings_cb = new QCheckBox("Keep saved settings");
    keep_settings_cb->setToolTip(
        "Write and erase around the board's nvs and nvs_keys partitions, read from its "
        "partition table first");
    // BoardInfo gets the same host, prompts and dialog parent. Its button is taken into this row,
    // while the object itself is parented to this widget.
    board_info = new BoardInfo(_host, _prompts, _dialog_parent, this);
    board_row->addWidget(board_info->board_info_btn);
    board_row->addWidget(backup_btn);
    board_row->addWidget(restore_btn);
    board_row->addWidget(partitions_btn);
    board_row->addWidget(keep_settings_cb);
    board_row->addStretch(1);

    // The dialog is parented to `dialog_parent`, not to this row. Its backup, erase and write
    // requests come back to the partition handlers connected below.
    partition_dialog = new PartitionDialog(dialog_parent);

    connect(backup_btn, &QPushButton::clicked, this, &BoardCare::back_up_flash);
    connect(restore_btn, &QPushButton::clicked, this, &BoardCare::restore_flash);
    connect(partitions_btn, &QPushButton::clicked, this, &BoardCare::show_partitions);
    connect(partition_dialog, &PartitionDialog::backup_requested, this,
            &BoardCare::_back_up_partition);
    connect(partition_dialog, &PartitionDialog::erase_requested, this,
            &BoardCare::_erase_partition);
    connect(partition_dialog, &PartitionDialog::write_requested, this,
            &BoardCare::_write_partition);
    // Every toggle of the box emits `settings_changed`.
    connect(keep_settings_cb, &QCheckBox::toggled, this, &BoardCare::settings_changed);
}

bool BoardCare::keeps_settings() const {
    return keep_settings_cb->isChecked();
}

// All four row controls follow `idle` together; the dialog and the Board info button are updated
// below.
void BoardCare::set_idle(bool idle) {
    for (QWidget* control : std::initializer_list<QWidget*>{backup_btn, restore_btn, partitions_btn,
                                                            keep_settings_cb}) {
        control->setEnabled(idle);
    }
    // The partition dialog takes the inverse flag: busy while not idle.
    partition_dialog->set_busy(!idle);
    board_info->set_idle(idle);
}

void BoardCare::set_partition_table_offset(quint32 offset) {
    _partition_table_offset = offset;
}

void BoardCare::note_output(const QString& output) {
    board_info->note_output(output);
    // Only a non-empty MAC replaces the stored one, so a run that prints none keeps the previous
    // board's MAC.
    if (const QString mac = last_reported_mac(output); !mac.isEmpty()) {
        _board_mac = mac;
    }
}

void BoardCare::forget_board() {
    _board_mac.clear();
}

void BoardCare::load_settings(QSettings& settings) {
    // An absent key leaves the box unticked. The key is the same one `save_settings` writes.
    keep_settings_cb->setChecked(settings.value("board/keep_saved_settings", false).toBool());
}

void BoardCare::save_settings(QSettings& settings) const {
    settings.setValue("board/keep_saved_settings", keep_settings_cb->isChecked());
}
