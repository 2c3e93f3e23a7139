#include "window/monitor_pane.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFontDatabase>
#include <QHBoxLayout>
#include <QLabel>
#include <QPlainTextEdit>
#include <QProcess>
#include <QProcessEnvironment>
#include <QPushButton>
#include <QSettings>
#include <QTextCursor>
#include <QVBoxLayout>

#include "tool/worker_protocol.h"

namespace {

// 74880 is the rate of the ESP8266's ROM messages.
const QStringList MONITOR_BAUDS = {"9600",   "19200",  "38400",  "57600", "74880",
                                   "115200", "230400", "460800", "921600"};
const QString DEFAULT_MONITOR_BAUD = QStringLiteral("115200");
// The pane keeps this many lines, the oldest dropped first.
const int MONITOR_LINES = 5000;
// Ends at once on SIGTERM; a monitor that does not is killed after this.
const int MONITOR_END_LIMIT_MS = 2000;

}  // namespace

MonitorPane::MonitorPane(QWidget* parent) : QGroupBox("Board output", parent) {
    auto* column = new QVBoxLayout(this);
    auto* row = new QHBoxLayout;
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
    row->addWidget(monitor_btn);
    row->addWidget(monitor_stop_btn);
    row->addWidget(reset_board_btn);
    row->addWidget(rate_label);
    row->addWidget(monitor_baud_combo);
    row->addStretch(1);
    column->addLayout(row);
    monitor_after_flash_cb = new QCheckBox("Show the board's output after flashing");
    column->addWidget(monitor_after_flash_cb);
    monitor_view = new QPlainTextEdit;
    monitor_view->setReadOnly(true);
    monitor_view->setAccessibleName("Board output");
    monitor_view->setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
    monitor_view->setMaximumBlockCount(MONITOR_LINES);
    column->addWidget(monitor_view, 1);

    _proc = new QProcess(this);
    _proc->setProcessChannelMode(QProcess::MergedChannels);
    connect(_proc, &QProcess::readyReadStandardOutput, this, &MonitorPane::_on_output);
    connect(_proc, &QProcess::finished, this, &MonitorPane::_on_finished);
    connect(_proc, &QProcess::errorOccurred, this, [this](QProcess::ProcessError error) {
        if (error == QProcess::FailedToStart) {
            _on_finished();
        }
    });

    connect(monitor_btn, &QPushButton::clicked, this, [this] { emit start_requested(false); });
    connect(reset_board_btn, &QPushButton::clicked, this, [this] { emit start_requested(true); });
    connect(monitor_stop_btn, &QPushButton::clicked, this, &MonitorPane::stop);
    connect(monitor_after_flash_cb, &QCheckBox::toggled, this, &MonitorPane::settings_changed);
    connect(monitor_baud_combo, &QComboBox::currentIndexChanged, this,
            &MonitorPane::settings_changed);
}

MonitorPane::~MonitorPane() {
    stop();
    _proc->disconnect(this);
}

void MonitorPane::start(const QStringList& command, const QString& shown) {
    stop();
    // The worker prints to its standard output when it is given no log.
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.remove(WORKER_LOG_VARIABLE);
    _proc->setProcessEnvironment(environment);
    _decoder.finish();
    _append("\n== Monitor: " + shown + "\n");
    monitor_btn->setEnabled(false);
    monitor_stop_btn->setEnabled(true);
    _proc->start(command.value(0), command.mid(1));
}

void MonitorPane::stop() {
    if (!running()) {
        return;
    }
    _proc->terminate();
    if (!_proc->waitForFinished(MONITOR_END_LIMIT_MS)) {
        _proc->kill();
        _proc->waitForFinished(MONITOR_END_LIMIT_MS);
    }
}

bool MonitorPane::running() const {
    return _proc->state() != QProcess::NotRunning;
}

QString MonitorPane::baud() const {
    return monitor_baud_combo->currentText().trimmed();
}

bool MonitorPane::follows_writes() const {
    return monitor_after_flash_cb->isChecked();
}

void MonitorPane::set_run_active(bool active) {
    _run_active = active;
    monitor_btn->setEnabled(!active && !running());
    reset_board_btn->setEnabled(!active);
}

void MonitorPane::load_settings(QSettings& settings) {
    monitor_after_flash_cb->setChecked(settings.value("monitor/after_flash", false).toBool());
    const int rate = monitor_baud_combo->findText(
        settings.value("monitor/baud", DEFAULT_MONITOR_BAUD).toString().trimmed());
    if (rate >= 0) {
        monitor_baud_combo->setCurrentIndex(rate);
    }
}

void MonitorPane::save_settings(QSettings& settings) const {
    settings.setValue("monitor/after_flash", monitor_after_flash_cb->isChecked());
    settings.setValue("monitor/baud", monitor_baud_combo->currentText());
}

void MonitorPane::_append(const QString& text) {
    QTextCursor cursor = monitor_view->textCursor();
    cursor.movePosition(QTextCursor::End);
    cursor.insertText(text);
    cursor.movePosition(QTextCursor::End);
    monitor_view->setTextCursor(cursor);
}

void MonitorPane::_on_output() {
    _append(_decoder.decode(_proc->readAllStandardOutput()));
}

void MonitorPane::_on_finished() {
    QString rest = _decoder.decode(_proc->readAllStandardOutput());
    rest += _decoder.finish();
    _append(rest);
    if (_proc->error() == QProcess::FailedToStart) {
        _append("\n== The monitor could not start: " + _proc->errorString() + "\n");
    } else {
        _append("\n== Monitor stopped.\n");
    }
    monitor_btn->setEnabled(!_run_active);
    monitor_stop_btn->setEnabled(false);
}
