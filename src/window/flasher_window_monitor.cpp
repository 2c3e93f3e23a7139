// The board's own output: a `monitor` run beside the log, started by hand,
// by Reset board, or after a write that reset the board into its firmware.

#include <QCheckBox>
#include <QComboBox>
#include <QPlainTextEdit>
#include <QProcessEnvironment>
#include <QPushButton>
#include <QTextCursor>

#include "tool/esptool_words.h"
#include "tool/worker_protocol.h"
#include "window/flasher_window.h"

namespace {

// Ends at once on SIGTERM; a monitor that does not is killed after this.
const int MONITOR_END_LIMIT_MS = 2000;

void append_to(QPlainTextEdit* view, const QString& text) {
    QTextCursor cursor = view->textCursor();
    cursor.movePosition(QTextCursor::End);
    cursor.insertText(text);
    cursor.movePosition(QTextCursor::End);
    view->setTextCursor(cursor);
}

}  // namespace

void FlasherWindow::start_monitor() {
    if (_monitor_may_start()) {
        _start_monitor_process(false);
    }
}

void FlasherWindow::reset_board() {
    if (_monitor_may_start()) {
        _start_monitor_process(true);
    }
}

// The buttons' checks; after a write the monitor follows the run itself.
bool FlasherWindow::_monitor_may_start() {
    if (_process_busy()) {
        _seams.prompts->inform(this, "Busy", "A task is already running.");
        return false;
    }
    if (_selected_port().isEmpty()) {
        _seams.prompts->warn(this, "Port", "Select a valid serial port.");
        return false;
    }
    return true;
}

void FlasherWindow::stop_monitor() {
    _end_monitor();
}

void FlasherWindow::_start_monitor_process(bool reset) {
    _end_monitor();
    const QStringList command =
        _esptool_prefix() +
        monitor_arguments(_selected_port(), monitor_baud_combo->currentText().trimmed(), reset);
    // The worker prints to its standard output when it is given no log.
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.remove(WORKER_LOG_VARIABLE);
    _monitor_proc->setProcessEnvironment(environment);
    _monitor_decoder.finish();
    append_to(monitor_view, "\n== Monitor: " + _pretty(command).join(' ') + "\n");
    monitor_btn->setEnabled(false);
    monitor_stop_btn->setEnabled(true);
    _monitor_proc->start(command.value(0), command.mid(1));
}

void FlasherWindow::_end_monitor() {
    if (_monitor_proc->state() == QProcess::NotRunning) {
        return;
    }
    _monitor_proc->terminate();
    if (!_monitor_proc->waitForFinished(MONITOR_END_LIMIT_MS)) {
        _monitor_proc->kill();
        _monitor_proc->waitForFinished(MONITOR_END_LIMIT_MS);
    }
}

void FlasherWindow::_on_monitor_output() {
    append_to(monitor_view, _monitor_decoder.decode(_monitor_proc->readAllStandardOutput()));
}

void FlasherWindow::_on_monitor_finished() {
    QString rest = _monitor_decoder.decode(_monitor_proc->readAllStandardOutput());
    rest += _monitor_decoder.finish();
    append_to(monitor_view, rest);
    if (_monitor_proc->error() == QProcess::FailedToStart) {
        append_to(monitor_view,
                  "\n== The monitor could not start: " + _monitor_proc->errorString() + "\n");
    } else {
        append_to(monitor_view, "\n== Monitor stopped.\n");
    }
    monitor_btn->setEnabled(!_process_busy());
    monitor_stop_btn->setEnabled(false);
}

void FlasherWindow::_on_run_succeeded() {
    // esptool resets the board into its firmware after a write.
    if (_running_stage == "flash" && monitor_after_flash_cb->isChecked()) {
        _start_monitor_process(false);
    }
}
