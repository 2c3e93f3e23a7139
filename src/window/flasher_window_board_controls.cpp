// The controls for what is on the board: backup, restore, partitions, kept
// settings and the board's own output; their lock and their settings.

#include <QCheckBox>
#include <QComboBox>
#include <QFontDatabase>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPlainTextEdit>
#include <QProcess>
#include <QProgressBar>
#include <QPushButton>
#include <QSettings>
#include <QSplitter>
#include <QTemporaryDir>
#include <QVBoxLayout>

#include "window/flasher_window.h"
#include "window/monitor_pane.h"
#include "window/partition_dialog.h"

void FlasherWindow::_build_board_controls() {
    auto* column = qobject_cast<QVBoxLayout*>(centralWidget()->layout());

    auto* board_row = new QHBoxLayout;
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
    board_row->addWidget(backup_btn);
    board_row->addWidget(restore_btn);
    board_row->addWidget(partitions_btn);
    board_row->addWidget(keep_settings_cb);
    board_row->addStretch(1);
    column->insertLayout(column->indexOf(progress), board_row);

    monitor_pane = new MonitorPane;
    connect(monitor_pane, &MonitorPane::start_requested, this, &FlasherWindow::_start_monitor);
    connect(this, &FlasherWindow::run_starting, monitor_pane, &MonitorPane::stop);

    // The board's output beside the log, the log keeping the spare height.
    auto* panes = new QSplitter(Qt::Horizontal);
    column->replaceWidget(log, panes);
    panes->addWidget(log);
    panes->addWidget(monitor_pane);
    panes->setStretchFactor(0, 3);
    panes->setStretchFactor(1, 2);

    partition_dialog = new PartitionDialog(this);

    connect(backup_btn, &QPushButton::clicked, this, &FlasherWindow::back_up_flash);
    connect(restore_btn, &QPushButton::clicked, this, &FlasherWindow::restore_flash);
    connect(partitions_btn, &QPushButton::clicked, this, &FlasherWindow::show_partitions);
    connect(partition_dialog, &PartitionDialog::backup_requested, this,
            &FlasherWindow::_back_up_partition);
    connect(partition_dialog, &PartitionDialog::erase_requested, this,
            &FlasherWindow::_erase_partition);
    connect(partition_dialog, &PartitionDialog::write_requested, this,
            &FlasherWindow::_write_partition);
    // Another port may be another board: its MAC is not known yet.
    connect(port_combo, &QComboBox::currentIndexChanged, this, [this] { _board_mac.clear(); });
}

void FlasherWindow::_set_board_controls_running(bool running) {
    for (QWidget* control : std::initializer_list<QWidget*>{backup_btn, restore_btn, partitions_btn,
                                                            keep_settings_cb}) {
        control->setEnabled(!running);
    }
    monitor_pane->set_run_active(running);
    partition_dialog->set_busy(running);
}

void FlasherWindow::_load_board_settings() {
    QSettings& s = *_settings;
    keep_settings_cb->setChecked(s.value("board/keep_saved_settings", false).toBool());
    monitor_pane->load_settings(s);
}

void FlasherWindow::_save_board_settings() {
    QSettings& s = *_settings;
    s.setValue("board/keep_saved_settings", keep_settings_cb->isChecked());
    monitor_pane->save_settings(s);
}

void FlasherWindow::_connect_board_save_triggers() {
    connect(keep_settings_cb, &QCheckBox::toggled, this, &FlasherWindow::_save_settings);
    connect(monitor_pane, &MonitorPane::settings_changed, this, &FlasherWindow::_save_settings);
}
