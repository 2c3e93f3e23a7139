// The concerns beyond the form: where they sit in the window, and how they
// reach the runner (a RunHost) and hear of runs (signals).

#include <QComboBox>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QSplitter>
#include <QVBoxLayout>

#include "window/board_care.h"
#include "window/file_table.h"
#include "window/flasher_window.h"
#include "window/monitor_pane.h"

// Runs after _build_controls in the constructor, because it places itself around progress and log
// and connects to port_combo and file_table, so all of those must already exist.
void FlasherWindow::_build_board_concerns() {
    auto* column = qobject_cast<QVBoxLayout*>(centralWidget()->layout());

    // BoardCare reaches the runner only through the RunHost callbacks, so it can start runs and
    // write to the log without touching the window's members.
    board_care = new BoardCare(_run_host(), *_seams.prompts, this);
    // Inserting at the progress bar's index pushes the bar down one place, so the board-care bar
    // sits directly above it.
    column->insertWidget(column->indexOf(progress), board_care);
    connect(this, &FlasherWindow::process_output_ended, board_care, &BoardCare::note_output);
    // Another port may be another board: its MAC is not known yet.
    connect(port_combo, &QComboBox::currentIndexChanged, board_care, &BoardCare::forget_board);

    // The pane is handed the raw prompts pointer while _seams keeps ownership of it, so the window
    // must outlive the pane's use of it.
    monitor_pane = new MonitorPane(_seams.prompts.get());
    connect(file_table, &FileTable::elf_named, monitor_pane, &MonitorPane::set_elf);
    connect(monitor_pane, &MonitorPane::start_requested, this, &FlasherWindow::_start_monitor);
    // Any run that is about to start stops the monitor first, so the monitor's process is never
    // left running under a flash, erase or read.
    connect(this, &FlasherWindow::run_starting, monitor_pane, &MonitorPane::stop);

    // The board's output beside the log, the log keeping the spare height.
    auto* panes = new QSplitter(Qt::Horizontal);
    // replaceWidget puts the splitter in the log's slot in the column; the log is then re-parented
    // into the splitter as its left pane.
    column->replaceWidget(log, panes);
    panes->addWidget(log);
    panes->addWidget(monitor_pane);
    // With factors 3 and 2, a window that is 500 pixels wider gives about 300 of them to the log
    // and 200 to the monitor pane.
    panes->setStretchFactor(0, 3);
    panes->setStretchFactor(1, 2);
}

// Every callback captures this, so a RunHost must not be called after the window is gone.
RunHost FlasherWindow::_run_host() {
    RunHost host;
    host.form = [this] { return _run_form(); };
    host.busy = [this] { return _process_busy(); };
    host.start = [this](std::unique_ptr<Run> run) { return _start_run(std::move(run)); };
    host.log = [this](const QString& text) { _append_log(text); };
    host.reset_progress = [this] { progress->setValue(0); };
    // Unlike reset_progress, this also empties the log, for a run that begins a fresh transcript.
    host.restart_log = [this] {
        progress->setValue(0);
        log->clear();
    };
    return host;
}

// The busy check comes before the port check, so a running task is reported even when no port is
// selected; reset is passed straight on to monitor_plan.
void FlasherWindow::_start_monitor(bool reset) {
    if (_process_busy()) {
        _seams.prompts->inform(this, "Busy", "A task is already running.");
        return;
    }
    if (_selected_port().isEmpty()) {
        _seams.prompts->warn(this, "Port", "Select a valid serial port.");
        return;
    }
    // The pane's own baud is used, not the form's baud_combo, so the monitor can listen at a speed
    // other than the flashing speed.
    const QStringList command = monitor_plan(_run_form(), monitor_pane->baud(), reset);
    monitor_pane->start(command, _pretty(command).join(' '));
}

void FlasherWindow::_after_run_succeeded(RunStage last_stage) {
    // esptool resets the board into its firmware after a write.
    if (last_stage == RunStage::Flash && monitor_pane->follows_writes()) {
        // reset is false here because the write has already reset the board; resetting it again
        // would restart the firmware a second time.
        const QStringList command = monitor_plan(_run_form(), monitor_pane->baud(), false);
        monitor_pane->start(command, _pretty(command).join(' '));
    }
}

void FlasherWindow::import_build_from(const QString& path) {
    file_table->import_build_from(path);
}

void FlasherWindow::dragEnterEvent(QDragEnterEvent* event) {
    // Accepting only when a build path can be found makes the drag cursor show a refusal for
    // anything else.
    if (!dropped_build_path(event->mimeData()).isEmpty()) {
        event->acceptProposedAction();
    }
}

void FlasherWindow::dropEvent(QDropEvent* event) {
    // The path is worked out again from the drop's own data, since the enter event's result is not
    // kept.
    const QString path = dropped_build_path(event->mimeData());
    if (path.isEmpty()) {
        return;
    }
    event->acceptProposedAction();
    import_build_from(path);
}
