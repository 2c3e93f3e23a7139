/*
 * Builds the "Board output" pane and runs one monitor at a time on its own QProcess, apart from
 * the window's task runner. Its buttons only emit start_requested; the window answers by calling
 * start with a command line. start stops any running monitor, loads the named ELF file and
 * launches the process. Output bytes pass through the crash line decoder when an ELF loaded, then
 * through the UTF-8 stream decoder into a view that keeps at most MONITOR_LINES lines.
 * set_run_active blocks new starts while a run holds the port, and _on_finished re-enables Monitor
 * only when no run is active.
 */
#include "window/monitor_pane.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFile>
#include <QFontDatabase>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QProcess>
#include <QProcessEnvironment>
#include <QPushButton>
#include <QSettings>
#include <QTextCursor>
#include <QVBoxLayout>

#include "crash_decoder/crash_lines.h"
#include "crash_decoder/elf_symbols.h"
#include "tool/worker_protocol.h"
#include "window/user_prompts.h"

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

MonitorPane::MonitorPane(UserPrompts* prompts, QWidget* parent)
    : QGroupBox("Board output", parent), _prompts(prompts) {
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
    auto* elf_row = new QHBoxLayout;
    monitor_elf_edit = new QLineEdit;
    monitor_elf_edit->setPlaceholderText("the firmware's .elf, to decode crash reports");
    monitor_elf_edit->setAccessibleName("ELF file for crash reports");
    auto* elf_label = new QLabel("ELF:");
    elf_label->setBuddy(monitor_elf_edit);
    monitor_elf_btn = new QPushButton("Choose ELF…");
    monitor_elf_btn->setToolTip("The ELF file the firmware was built as, for decoded crashes");
    // The chooser's click handler calls _prompts, so the button is hidden when there are no
    // prompts.
    monitor_elf_btn->setVisible(_prompts != nullptr);
    elf_row->addWidget(elf_label);
    elf_row->addWidget(monitor_elf_edit, 1);
    elf_row->addWidget(monitor_elf_btn);
    column->addLayout(elf_row);
    monitor_view = new QPlainTextEdit;
    monitor_view->setReadOnly(true);
    monitor_view->setAccessibleName("Board output");
    monitor_view->setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
    monitor_view->setMaximumBlockCount(MONITOR_LINES);
    column->addWidget(monitor_view, 1);

    _proc = new QProcess(this);
    // Merged channels put the monitor's own error text in the same stream as the board's output.
    _proc->setProcessChannelMode(QProcess::MergedChannels);
    connect(_proc, &QProcess::readyReadStandardOutput, this, &MonitorPane::_on_output);
    connect(_proc, &QProcess::finished, this, &MonitorPane::_on_finished);
    // FailedToStart brings no finished signal, so the finished handler is called here to restore
    // the buttons and report why. Other errors are left to finished.
    connect(_proc, &QProcess::errorOccurred, this, [this](QProcess::ProcessError error) {
        if (error == QProcess::FailedToStart) {
            _on_finished();
        }
    });

    // The pane never starts itself. The window builds the command and checks the port first.
    connect(monitor_btn, &QPushButton::clicked, this, [this] { emit start_requested(false); });
    connect(reset_board_btn, &QPushButton::clicked, this, [this] { emit start_requested(true); });
    connect(monitor_stop_btn, &QPushButton::clicked, this, &MonitorPane::stop);
    connect(monitor_after_flash_cb, &QCheckBox::toggled, this, &MonitorPane::settings_changed);
    connect(monitor_elf_edit, &QLineEdit::editingFinished, this, &MonitorPane::settings_changed);
    connect(monitor_elf_btn, &QPushButton::clicked, this, [this] {
        const QString path = _prompts->open_file(this, "Choose the firmware's ELF file",
                                                 "ELF files (*.elf);;All files (*.*)");
        if (!path.isEmpty()) {
            set_elf(path);
        }
    });
    connect(monitor_baud_combo, &QComboBox::currentIndexChanged, this,
            &MonitorPane::settings_changed);
}

MonitorPane::~MonitorPane() {
    // stop waits for the process. Disconnecting afterwards keeps any later signal from the child
    // process from calling back into the pane while it is destroyed.
    stop();
    _proc->disconnect(this);
}

void MonitorPane::start(const QStringList& command, const QString& shown) {
    // Stopping first keeps a single monitor on the port. The old monitor's finished handler runs
    // during the wait and prints "Monitor stopped." before the new header.
    stop();
    // The worker prints to its standard output when it is given no log.
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.remove(WORKER_LOG_VARIABLE);
    _proc->setProcessEnvironment(environment);
    // Drops bytes held over from the previous monitor.
    _decoder.finish();
    _append("\n== Monitor: " + shown + "\n");
    // The ELF is loaded at each start, so a changed path takes effect on the next start, not on a
    // running monitor.
    _open_elf();
    monitor_btn->setEnabled(false);
    monitor_stop_btn->setEnabled(true);
    _proc->start(command.value(0), command.mid(1));
}

void MonitorPane::stop() {
    if (!running()) {
        return;
    }
    // Terminates first and kills only if the process has not ended within 2000 ms. The wait blocks
    // the event loop, for at most about 4 seconds in all.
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

void MonitorPane::set_elf(const QString& path) {
    monitor_elf_edit->setText(path);
    emit settings_changed();
}

QString MonitorPane::elf() const {
    return monitor_elf_edit->text().trimmed();
}

void MonitorPane::_open_elf() {
    // The crash decoder is reset before the symbols it was built from.
    _crashes.reset();
    _symbols.reset();
    const QString path = elf();
    if (path.isEmpty()) {
        return;
    }
    // If loading throws, _crashes stays null, so output is shown undecoded and the reason is
    // printed in the view.
    try {
        _symbols =
            std::make_unique<crash_decoder::ElfSymbols>(QFile::encodeName(path).toStdString());
        _crashes = std::make_unique<crash_decoder::CrashLineDecoder>(*_symbols);
        _append("== Crash reports decoded with " + path + "\n");
    } catch (const std::exception& failure) {
        _append("== Crash reports are shown undecoded: " + QString::fromLocal8Bit(failure.what()) +
                "\n");
    }
}

void MonitorPane::set_run_active(bool active) {
    _run_active = active;
    // Monitor stays off while a monitor is already running, even with no run active. Reset board
    // depends only on the run.
    monitor_btn->setEnabled(!active && !running());
    reset_board_btn->setEnabled(!active);
}

void MonitorPane::load_settings(QSettings& settings) {
    monitor_after_flash_cb->setChecked(settings.value("monitor/after_flash", false).toBool());
    const int rate = monitor_baud_combo->findText(
        settings.value("monitor/baud", DEFAULT_MONITOR_BAUD).toString().trimmed());
    // An unknown stored rate leaves the combo where it was, which is 115200 from the constructor.
    if (rate >= 0) {
        monitor_baud_combo->setCurrentIndex(rate);
    }
    // setText emits no editingFinished, so loading the path does not signal settings_changed.
    monitor_elf_edit->setText(settings.value("monitor/elf").toString());
}

void MonitorPane::save_settings(QSettings& settings) const {
    settings.setValue("monitor/after_flash", monitor_after_flash_cb->isChecked());
    settings.setValue("monitor/baud", monitor_baud_combo->currentText());
    settings.setValue("monitor/elf", elf());
}

void MonitorPane::_append(const QString& text) {
    // The text is inserted at the end and the view's cursor is moved there, so the view follows
    // the newest output even if the user clicked elsewhere.
    QTextCursor cursor = monitor_view->textCursor();
    cursor.movePosition(QTextCursor::End);
    cursor.insertText(text);
    cursor.movePosition(QTextCursor::End);
    monitor_view->setTextCursor(cursor);
}

// The text of `bytes` with, when an ELF is open, the decoded addresses of
// each line they complete after it.
QString MonitorPane::_shown(const QByteArray& bytes) {
    // The crash decoder works on the raw bytes before UTF-8 decoding, and its result can carry
    // extra decoded lines.
    if (!_crashes) {
        return _decoder.decode(bytes);
    }
    const std::string shown = _crashes->feed(std::string_view(bytes.constData(), bytes.size()));
    return _decoder.decode(QByteArray::fromStdString(shown));
}

void MonitorPane::_on_output() {
    _append(_shown(_proc->readAllStandardOutput()));
}

void MonitorPane::_on_finished() {
    // Output still buffered at exit is drained, and then the decoder's held-back bytes are
    // appended.
    QString rest = _shown(_proc->readAllStandardOutput());
    rest += _decoder.finish();
    _append(rest);
    if (_proc->error() == QProcess::FailedToStart) {
        _append("\n== The monitor could not start: " + _proc->errorString() + "\n");
    } else {
        _append("\n== Monitor stopped.\n");
    }
    // Monitor returns only if no run holds the port. Stop is always disabled, since nothing is
    // running any more.
    monitor_btn->setEnabled(!_run_active);
    monitor_stop_btn->setEnabled(false);
}
