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
#include "window/partition_dialog.h"

namespace {

// 74880 is the rate of the ESP8266's ROM messages.
const QStringList MONITOR_BAUDS = {"9600",   "19200",  "38400",  "57600", "74880",
                                   "115200", "230400", "460800", "921600"};
const QString DEFAULT_MONITOR_BAUD = QStringLiteral("115200");
// The board's output pane keeps this many lines, the oldest dropped first.
const int MONITOR_LINES = 5000;

}  // namespace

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

    monitor_group = new QGroupBox("Board output");
    auto* monitor_column = new QVBoxLayout(monitor_group);
    auto* monitor_row = new QHBoxLayout;
    monitor_btn = new QPushButton("Monitor");
    monitor_btn->setAccessibleName("Start monitor");
    monitor_btn->setToolTip("Show what the board prints");
    monitor_stop_btn = new QPushButton("Stop monitor");
    monitor_stop_btn->setEnabled(false);
    reset_board_btn = new QPushButton("Reset board");
    reset_board_btn->setToolTip("Pulse the reset line and show what the board prints");
    monitor_baud_combo = new QComboBox;
    monitor_baud_combo->addItems(MONITOR_BAUDS);
    monitor_baud_combo->setCurrentText(DEFAULT_MONITOR_BAUD);
    monitor_baud_combo->setAccessibleName("Monitor baud rate");
    auto* rate_label = new QLabel("Rate:");
    rate_label->setBuddy(monitor_baud_combo);
    monitor_row->addWidget(monitor_btn);
    monitor_row->addWidget(monitor_stop_btn);
    monitor_row->addWidget(reset_board_btn);
    monitor_row->addWidget(rate_label);
    monitor_row->addWidget(monitor_baud_combo);
    monitor_row->addStretch(1);
    monitor_column->addLayout(monitor_row);
    monitor_after_flash_cb = new QCheckBox("Show the board's output after flashing");
    monitor_column->addWidget(monitor_after_flash_cb);
    monitor_view = new QPlainTextEdit;
    monitor_view->setReadOnly(true);
    monitor_view->setAccessibleName("Board output");
    monitor_view->setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
    monitor_view->setMaximumBlockCount(MONITOR_LINES);
    monitor_column->addWidget(monitor_view, 1);

    // The board's output beside the log, the log keeping the spare height.
    auto* panes = new QSplitter(Qt::Horizontal);
    column->replaceWidget(log, panes);
    panes->addWidget(log);
    panes->addWidget(monitor_group);
    panes->setStretchFactor(0, 3);
    panes->setStretchFactor(1, 2);

    partition_dialog = new PartitionDialog(this);

    _monitor_proc = new QProcess(this);
    _monitor_proc->setProcessChannelMode(QProcess::MergedChannels);
    connect(_monitor_proc, &QProcess::readyReadStandardOutput, this,
            &FlasherWindow::_on_monitor_output);
    connect(_monitor_proc, &QProcess::finished, this, &FlasherWindow::_on_monitor_finished);
    connect(_monitor_proc, &QProcess::errorOccurred, this, [this](QProcess::ProcessError error) {
        if (error == QProcess::FailedToStart) {
            _on_monitor_finished();
        }
    });

    connect(backup_btn, &QPushButton::clicked, this, &FlasherWindow::back_up_flash);
    connect(restore_btn, &QPushButton::clicked, this, &FlasherWindow::restore_flash);
    connect(partitions_btn, &QPushButton::clicked, this, &FlasherWindow::show_partitions);
    connect(monitor_btn, &QPushButton::clicked, this, &FlasherWindow::start_monitor);
    connect(monitor_stop_btn, &QPushButton::clicked, this, &FlasherWindow::stop_monitor);
    connect(reset_board_btn, &QPushButton::clicked, this, &FlasherWindow::reset_board);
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
    const bool monitoring = _monitor_proc->state() != QProcess::NotRunning;
    monitor_btn->setEnabled(!running && !monitoring);
    reset_board_btn->setEnabled(!running);
    partition_dialog->set_busy(running);
    if (!running) {
        _after_tasks = nullptr;
        _after_failure = nullptr;
        _run_files.reset();
    }
}

QString FlasherWindow::_run_files_path() {
    if (!_run_files) {
        _run_files = std::make_unique<QTemporaryDir>();
    }
    return _run_files->isValid() ? _run_files->path() : QString();
}

void FlasherWindow::_load_board_settings() {
    QSettings& s = *_settings;
    keep_settings_cb->setChecked(s.value("board/keep_saved_settings", false).toBool());
    monitor_after_flash_cb->setChecked(s.value("monitor/after_flash", false).toBool());
    const int rate = monitor_baud_combo->findText(
        s.value("monitor/baud", DEFAULT_MONITOR_BAUD).toString().trimmed());
    if (rate >= 0) {
        monitor_baud_combo->setCurrentIndex(rate);
    }
}

void FlasherWindow::_save_board_settings() {
    QSettings& s = *_settings;
    s.setValue("board/keep_saved_settings", keep_settings_cb->isChecked());
    s.setValue("monitor/after_flash", monitor_after_flash_cb->isChecked());
    s.setValue("monitor/baud", monitor_baud_combo->currentText());
}

void FlasherWindow::_connect_board_save_triggers() {
    for (QCheckBox* box : {keep_settings_cb, monitor_after_flash_cb}) {
        connect(box, &QCheckBox::toggled, this, &FlasherWindow::_save_settings);
    }
    connect(monitor_baud_combo, &QComboBox::currentIndexChanged, this,
            &FlasherWindow::_save_settings);
}
