#pragma once

#include <QList>
#include <QMainWindow>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <memory>

#include "tool/run_plan.h"
#include "tool/utf8_stream_decoder.h"
#include "window/address_presets.h"
#include "window/port_lister.h"
#include "window/run.h"
#include "window/run_host.h"
#include "window/user_prompts.h"

class BoardCare;
class FileTable;
class MonitorPane;
class NetworkPortList;
class QCheckBox;
class QComboBox;
class QGroupBox;
class QLineEdit;
class QPlainTextEdit;
class QProgressBar;
class QPushButton;
class QSettings;
class QStatusBar;
class QTemporaryFile;
class QTimer;

// What the window reaches outside itself through; tests swap these.
struct WindowSeams {
    std::shared_ptr<PortLister> ports;
    std::shared_ptr<UserPrompts> prompts;
};

// The program's only window: the form, the esptool runs it starts and the
// stored settings. Members with a leading underscore are the window's own
// workings; they stay reachable so tests can drive them directly. What the
// window does beyond that is in the classes it composes (file table, board
// care, monitor pane, network ports), which reach the runner through a
// RunHost and are told of runs by signals.
class FlasherWindow : public QMainWindow {
    Q_OBJECT

  public:
    // `settings` stays the caller's; without one the window opens the
    // user's own store.
    explicit FlasherWindow(QSettings* settings = nullptr, WindowSeams seams = {});
    ~FlasherWindow() override;

    // Operations behind the buttons.
    void refresh_ports();
    void start_flash();
    void stop();
    void detect_chip_from_port();
    // Fills the file table from a build folder or file (Import build…, a
    // drop, or the path the program was started with).
    void import_build_from(const QString& path);

    // Controls.
    QCheckBox* bundled_tool_cb;
    QGroupBox* esptool_group;
    QLineEdit* esptool_python_edit;
    QPushButton* esptool_python_browse;
    QLineEdit* esptool_script_edit;
    QPushButton* esptool_script_browse;
    QCheckBox* use_script_cb;
    QPushButton* autodetect_btn;
    QPushButton* detect_chip_btn;
    QComboBox* port_combo;
    QPushButton* refresh_btn;
    // Network ports in the port list, and their Forget button.
    NetworkPortList* network_ports;
    QComboBox* chip_combo;
    QComboBox* baud_combo;
    QLineEdit* file_edit;
    QPushButton* browse_btn;
    QComboBox* preset_combo;
    QLineEdit* addr_edit;
    QCheckBox* erase_cb;
    QCheckBox* verify_cb;
    QCheckBox* compress_cb;
    QPushButton* flash_btn;
    QPushButton* stop_btn;
    QProgressBar* progress;
    QPlainTextEdit* log;
    QStatusBar* status_bar;
    // The file table: further files written after the firmware field's.
    FileTable* file_table;

    // Form (flasher_window_controls.cpp).
    void _on_preset_changed();
    void _browse_file();
    void _browse_esptool_python();
    void _browse_esptool_script();
    void _set_running(bool running);
    void _append_log(const QString& text);

    // Command prefix (flasher_window_prefix.cpp).
    QStringList _esptool_prefix() const;
    void _autodetect_platformio();

    // Task runner (flasher_window_tasks.cpp).
    void _run_next();
    void _start_process(const QStringList& args);
    void _poll_worker_log();
    void _prepare_worker_log();
    void _flush_output();
    void _consume_output(const QString& data);
    void _on_proc_output();
    void _on_proc_started();
    void _on_proc_finished(int exit_code, QProcess::ExitStatus exit_status);
    void _on_proc_error(QProcess::ProcessError error);
    static QStringList _pretty(const QStringList& args);

    // Settings (flasher_window_settings.cpp).
    void _load_settings();
    void _save_settings();

    QSettings* _settings;
    QProcess* _proc;
    QList<QStringList> _queue;
    QString _running_stage;
    // Kept open: emptied and read through this handle, never reopened by name.
    QTemporaryFile* _worker_log;
    QString _worker_log_path;
    qint64 _log_offset = 0;
    Utf8StreamDecoder _log_decoder;
    Utf8StreamDecoder _output_decoder;
    QTimer* _log_timer;

    // What is on the board: backup, restore, partitions, kept settings.
    BoardCare* board_care;
    // The board's output beside the log.
    MonitorPane* monitor_pane;

  signals:
    // A process of a run is about to start and needs the port.
    void run_starting();
    // A process of a run has ended; `output` is the whole log.
    void process_output_ended(const QString& output);

  protected:
    void closeEvent(QCloseEvent* event) override;

  private:
    void _build_controls();
    // The concerns beyond the form beside it, wired to the runner.
    void _build_board_concerns();
    // The monitor, by the pane's buttons after the checks every request
    // makes, or after a write that reset the board into its firmware.
    void _start_monitor(bool reset);
    void _after_run_succeeded(RunStage last_stage);
    // `_running_stage` as a named value, which decisions read.
    void _set_stage(RunStage stage);
    // The one way a run starts: refused while another runs ("Busy"), else
    // the log and the bar are emptied, the form locked and its first
    // command line started. False when it did not start.
    bool _start_run(std::unique_ptr<Run> run);
    // A failed or stopped run's own step, once.
    void _run_failed();
    // The run has ended: it and its files go, the form unlocks.
    void _end_run();
    // The form as the run plans read it.
    RunForm _run_form() const;
    // What the window's concerns start their runs through.
    RunHost _run_host();
    void _create_task_runner();
    void _connect_save_triggers();
    void _select_port(const QString& device);
    void _apply_detection_result();
    QString _selected_port() const;
    bool _process_busy() const;
    void _show_status(const QString& text, int timeout_ms = 0);

    std::unique_ptr<QSettings> _own_settings;
    WindowSeams _seams;
    RunStage _stage = RunStage::None;
    // The run the task runner is driving, from its start to its end.
    std::unique_ptr<Run> _run;
};
