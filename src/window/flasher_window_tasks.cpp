// The task runner: esptool command lines run one at a time as child
// processes, their output fed into the log and the progress bar.

#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QFile>
#include <QMetaEnum>
#include <QPlainTextEdit>
#include <QProcessEnvironment>
#include <QProgressBar>
#include <QStatusBar>
#include <QTemporaryFile>
#include <QTimer>

#include <sys/stat.h>

#include "tool/output_reading.h"
#include "tool/run_plan.h"
#include "tool/worker_protocol.h"
#include "window/flasher_window.h"
#include "window/monitor_pane.h"

namespace {

// How often, in milliseconds, the worker's log file is read while a worker task runs.
const int POLL_INTERVAL_MS = 80;

// True while `path` still names the file open on `handle`: a temporary
// file deleted by a cleaner may have been replaced by another, or a link.
bool path_names_open_file(const QString& path, int handle) {
    // lstat does not follow a link, so a link placed at the path has its own inode and fails the
    // match. Both the device and the inode must agree.
    struct stat by_name {};
    struct stat open_file {};
    return ::lstat(QFile::encodeName(path).constData(), &by_name) == 0 &&
           ::fstat(handle, &open_file) == 0 && by_name.st_dev == open_file.st_dev &&
           by_name.st_ino == open_file.st_ino;
}

QString exit_status_text(QProcess::ExitStatus status) {
    return status == QProcess::NormalExit ? QStringLiteral("normal") : QStringLiteral("crashed");
}

QString process_error_text(QProcess::ProcessError error) {
    return QString::fromLatin1(QMetaEnum::fromType<QProcess::ProcessError>().valueToKey(error));
}

}  // namespace

// One QProcess is reused for every task. Merged channels put standard error into the same stream
// that the output decoder reads.
void FlasherWindow::_create_task_runner() {
    _proc = new QProcess(this);
    _proc->setProcessChannelMode(QProcess::MergedChannels);
    connect(_proc, &QProcess::readyReadStandardOutput, this, &FlasherWindow::_on_proc_output);
    connect(_proc, &QProcess::started, this, &FlasherWindow::_on_proc_started);
    connect(_proc, &QProcess::finished, this, &FlasherWindow::_on_proc_finished);
    connect(_proc, &QProcess::errorOccurred, this, &FlasherWindow::_on_proc_error);

    // Cleared before _prepare_worker_log, which checks and deletes the previous pointer.
    _worker_log = nullptr;
    _prepare_worker_log();

    _log_timer = new QTimer(this);
    _log_timer->setInterval(POLL_INTERVAL_MS);
    connect(_log_timer, &QTimer::timeout, this, &FlasherWindow::_poll_worker_log);
}

bool FlasherWindow::_process_busy() const {
    return _proc->state() != QProcess::NotRunning;
}

// Starts the next queued command unless one is already running. When the queue is empty,
// after_tasks is asked for more. A callback that returns nothing ends the run without "Done." and
// without the success hook.
void FlasherWindow::_run_next() {
    if (_process_busy()) {
        return;
    }
    if (!_run) {
        _run = std::make_unique<Run>();  // command lines queued without a plan
    }
    // after_tasks is taken out before it is called, so each callback runs once. The loop keeps
    // asking while the queue stays empty and the callback has left a new after_tasks.
    while (_queue.isEmpty() && _run->after_tasks) {
        const std::optional<TaskPlan> more = std::exchange(_run->after_tasks, nullptr)();
        if (!more) {
            _queue.clear();
            _end_run();
            return;
        }
        _queue += *more;
    }
    if (_queue.isEmpty()) {
        // The stage of the last task is captured before _end_run and passed on, so a run that
        // ended with a Flash task can start the monitor.
        const RunStage last_stage = _stage;
        _end_run();
        _show_status("Done.", 5000);
        _after_run_succeeded(last_stage);
        return;
    }
    // stage_of picks the status stage from the command words. The first word is the program and
    // the rest are its arguments.
    const QStringList task = _queue.takeFirst();
    _set_stage(stage_of(task));
    _append_log("\n== Running: " + _pretty(task).join(' ') + "\n");
    _start_process(task);
}

void FlasherWindow::_start_process(const QStringList& args) {
    // Emitted first so the monitor releases the serial port before esptool opens it.
    emit run_starting();  // the monitor lets go of the port
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    // The variable is stripped from the inherited environment, so only worker tasks receive a log
    // path.
    environment.remove(WORKER_LOG_VARIABLE);
    _log_timer->stop();

    // Both decoders are reset, and their held bytes are discarded, so a previous task's partial
    // characters never join the next task's output.
    _log_decoder.finish();
    _output_decoder.finish();
    // Only a command containing WORKER_ROLE_WORD gets a log. The log is emptied, its path is
    // passed through the environment, and it is polled every 80 ms.
    if (args.contains(WORKER_ROLE_WORD)) {
        _prepare_worker_log();
        environment.insert(WORKER_LOG_VARIABLE, _worker_log_path);
        _log_timer->start();
    }

    _proc->setProcessEnvironment(environment);
    _proc->start(args.value(0), args.mid(1));
}

// An empty log, still the window's own file; a new temporary file when the
// old one is gone. Without any, the worker writes to its standard output,
// which is shown as well.
void FlasherWindow::_prepare_worker_log() {
    // Reading restarts at byte 0 of the emptied or new file. The old file is reused only when its
    // path still names the open file and truncating it succeeds; otherwise a new temporary file
    // replaces it.
    _log_offset = 0;
    if (_worker_log && _worker_log->isOpen()) {
        if (path_names_open_file(_worker_log_path, _worker_log->handle())) {
            if (_worker_log->resize(0)) {
                return;
            }
        } else {
            // Auto-removal is turned off so that deleting the object does not unlink whatever now
            // sits at that path.
            _worker_log->setAutoRemove(false);  // the name is no longer ours to remove
        }
    }
    delete _worker_log;
    _worker_log = new QTemporaryFile(this);
    // If opening fails, the path is empty, and that empty path is what worker tasks then receive
    // in the variable.
    _worker_log_path = _worker_log->open() ? _worker_log->fileName() : QString();
}

// Reads only the bytes added since the last poll. For example, after 120 bytes have been read, the
// next poll seeks to offset 120.
void FlasherWindow::_poll_worker_log() {
    // A closed file or a failed seek skips this poll without moving the offset.
    if (!_worker_log->isOpen() || !_worker_log->seek(_log_offset)) {
        return;
    }
    const QByteArray bytes = _worker_log->readAll();
    _log_offset += bytes.size();
    _consume_output(_log_decoder.decode(bytes));
}

// The run has ended: characters held back for their missing bytes are shown.
void FlasherWindow::_flush_output() {
    // The order matters. The log is read one last time before the timer stops, then the process
    // pipe is drained, and then each decoder gives up the bytes it held back.
    _poll_worker_log();
    _log_timer->stop();
    _consume_output(_output_decoder.decode(_proc->readAllStandardOutput()));
    _consume_output(_output_decoder.finish());
    _consume_output(_log_decoder.finish());
}

void FlasherWindow::_consume_output(const QString& data) {
    if (data.isEmpty()) {
        return;
    }
    _append_log(data);
    // During Flash with write_progress set, progress is weighted by the image sizes; otherwise
    // progress_after estimates it from the text alone. Both start from the bar's current value, so
    // progress accumulates across calls.
    const bool weighed = _stage == RunStage::Flash && _run && _run->write_progress;
    progress->setValue(weighed ? _run->write_progress->after(progress->value(), data)
                               : progress_after(progress->value(), data));
}

void FlasherWindow::_on_proc_output() {
    _consume_output(_output_decoder.decode(_proc->readAllStandardOutput()));
}

void FlasherWindow::_on_proc_started() {
    switch (_stage) {
        case RunStage::Flash:
            _show_status("Flashing...");
            break;
        case RunStage::Erase:
            _show_status("Erasing...");
            break;
        case RunStage::Read:
            _show_status("Reading flash...");
            break;
        case RunStage::Detect:
            _show_status("Detecting chip...");
            break;
        case RunStage::Merge:
            _show_status("Saving one image...");
            break;
        case RunStage::Convert:
            _show_status("Converting ELF file...");
            break;
        case RunStage::Inspect:
            _show_status("Reading board info...");
            break;
        case RunStage::None:
            break;
    }
}

void FlasherWindow::_on_proc_finished(int exit_code, QProcess::ExitStatus exit_status) {
    // Output is flushed first, so the emitted log text and the detection parsing see everything
    // the process printed.
    _flush_output();
    emit process_output_ended(log->toPlainText());

    // A crash or a non-zero exit clears the queue, drops after_tasks, and runs any after_failure
    // cleanup.
    if (exit_status != QProcess::NormalExit || exit_code != 0) {
        _queue.clear();
        _append_log(QStringLiteral("\n== Failed (exit_code=%1, status=%2).\n")
                        .arg(exit_code)
                        .arg(exit_status_text(exit_status)));
        _run_failed();
        _end_run();
        return;
    }
    // Detection ends the run here without calling _run_next, so commands already queued are not
    // started.
    if (_stage == RunStage::Detect) {
        _apply_detection_result();
        _set_stage(RunStage::None);
        _end_run();
        return;
    }
    if (_stage == RunStage::Erase) {
        // After an erase, the bar shows at least 5.
        progress->setValue(std::max(progress->value(), 5));
    }
    _run_next();
}

void FlasherWindow::_apply_detection_result() {
    // Parses the whole log, which _start_run cleared, so only this run's output counts. There are
    // three outcomes: nothing reported, a reported name with no chip mapping, or a chip that is
    // selected and saved.
    const ChipDetection detection = read_chip_detection(log->toPlainText());
    if (detection.reported.isEmpty()) {
        _show_status("Could not parse detected chip from output.", 8000);
        return;
    }
    if (detection.chip.isEmpty()) {
        _show_status("Detected " + detection.reported + " (no mapping)", 8000);
        return;
    }
    chip_combo->setCurrentText(detection.chip);
    _save_settings();
    _show_status("Detected " + detection.reported + " -> set chip=" + detection.chip, 8000);
}

void FlasherWindow::_on_proc_error(QProcess::ProcessError error) {
    // Any process error ends the run as a failure. This includes FailedToStart, for which no
    // finished signal arrives.
    _queue.clear();
    _flush_output();
    _append_log("\n== Process error: " + process_error_text(error) + "\n");
    _run_failed();
    _end_run();
}

void FlasherWindow::stop() {
    if (!_process_busy()) {
        return;
    }
    _append_log("\n== Stopping...\n");
    // The queue is cleared before the kill. The killed process then ends through the failure path
    // of _on_proc_finished, which starts no further task.
    _queue.clear();
    _proc->kill();
}

void FlasherWindow::_set_stage(RunStage stage) {
    _stage = stage;
    _running_stage = stage_text(stage);
}

bool FlasherWindow::_start_run(std::unique_ptr<Run> run) {
    // Refused while a process runs. take_tasks moves the plan out before the Run is stored, and
    // the log and progress bar are reset for every run.
    if (_process_busy()) {
        _seams.prompts->inform(this, "Busy", "A task is already running.");
        return false;
    }
    // The detection branch below uses only the first task of this plan.
    TaskPlan tasks = run->take_tasks();
    _run = std::move(run);
    log->clear();
    progress->setValue(0);
    if (_run->detection) {
        // Started directly: what is queued stays as it is.
        _set_stage(RunStage::Detect);
        _set_running(true);
        _append_log("\n== Detecting chip: " + _pretty(tasks.value(0)).join(' ') + "\n");
        _start_process(tasks.value(0));
        return true;
    }
    _queue = std::move(tasks);
    _set_running(true);
    _run_next();
    return true;
}

void FlasherWindow::_run_failed() {
    if (!_run) {
        return;
    }
    // after_tasks is dropped so no follow-up plan is built. after_failure is taken out before it
    // is called, so it runs at most once.
    _run->after_tasks = nullptr;
    if (const std::function<void()> cleanup = std::exchange(_run->after_failure, nullptr)) {
        cleanup();
    }
}

void FlasherWindow::_end_run() {
    _run.reset();
    _set_running(false);
}

RunForm FlasherWindow::_run_form() const {
    RunForm form;
    form.prefix = _esptool_prefix();
    form.chip = chip_combo->currentText().trimmed();
    form.port = _selected_port();
    form.baud = baud_combo->currentText().trimmed();
    form.compress = compress_cb->isChecked();
    form.verify = verify_cb->isChecked();
    return form;
}

// Quotes any word containing a space or tab, for display only; the process itself gets the
// unquoted list. For example, ["esptool", "my fw.bin"] shows as esptool "my fw.bin".
QStringList FlasherWindow::_pretty(const QStringList& args) {
    QStringList shown;
    for (const QString& word : args) {
        const bool spaced = word.contains(' ') || word.contains('\t');
        shown << (spaced ? '"' + word + '"' : word);
    }
    return shown;
}

void FlasherWindow::closeEvent(QCloseEvent* event) {
    // The window refuses to close while a task runs. Every accepted close saves the form.
    if (_process_busy()) {
        _seams.prompts->warn(this, "Busy",
                             "Wait for the current task to finish, or use Stop before closing.");
        event->ignore();
        return;
    }
    _save_settings();
    event->accept();
}

// The monitor pane asks; the runner decides, as the port is one.
void FlasherWindow::_start_monitor(bool reset) {
    // The monitor and the tasks share one serial port, so a monitor is refused while a task runs.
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
        // Starts the monitor with the pane's baud and no reset.
        const QStringList command = monitor_plan(_run_form(), monitor_pane->baud(), false);
        monitor_pane->start(command, _pretty(command).join(' '));
    }
}
