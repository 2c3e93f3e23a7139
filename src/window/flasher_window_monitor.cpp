// Starting the board's output pane: by its buttons, after the checks every
// request makes, or after a write that reset the board into its firmware.

#include <QProcess>

#include "tool/run_plan.h"
#include "window/flasher_window.h"
#include "window/monitor_pane.h"

void FlasherWindow::_start_monitor(bool reset) {
    if (_process_busy()) {
        _seams.prompts->inform(this, "Busy", "A task is already running.");
        return;
    }
    if (_selected_port().isEmpty()) {
        _seams.prompts->warn(this, "Port", "Select a valid serial port.");
        return;
    }
    const QStringList command = monitor_plan(_run_form(), monitor_pane->baud(), reset);
    monitor_pane->start(command, _pretty(command).join(' '));
}

void FlasherWindow::_after_run_succeeded(RunStage last_stage) {
    // esptool resets the board into its firmware after a write.
    if (last_stage == RunStage::Flash && monitor_pane->follows_writes()) {
        const QStringList command = monitor_plan(_run_form(), monitor_pane->baud(), false);
        monitor_pane->start(command, _pretty(command).join(' '));
    }
}
