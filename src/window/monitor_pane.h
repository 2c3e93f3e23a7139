#pragma once

#include <QGroupBox>
#include <QStringList>

#include "tool/utf8_stream_decoder.h"

class QCheckBox;
class QComboBox;
class QPlainTextEdit;
class QProcess;
class QPushButton;
class QSettings;

// The board's own output: a `monitor` process beside the log, which this
// pane owns. The window builds its command line; the pane asks for one with
// `start_requested` and ends the process when told a run needs the port.
class MonitorPane : public QGroupBox {
    Q_OBJECT

  public:
    explicit MonitorPane(QWidget* parent = nullptr);
    ~MonitorPane() override;

    // Ends any monitor first.
    void start(const QStringList& command, const QString& shown);
    // Ends the monitor, waiting a bounded time for its process to go.
    void stop();
    bool running() const;

    QString baud() const;
    // "Show the board's output after flashing" is ticked.
    bool follows_writes() const;
    // While a run uses the port, nothing new starts from here.
    void set_run_active(bool active);

    void load_settings(QSettings& settings);
    void save_settings(QSettings& settings) const;

    QComboBox* monitor_baud_combo;
    QPushButton* monitor_btn;
    QPushButton* monitor_stop_btn;
    QPushButton* reset_board_btn;
    QCheckBox* monitor_after_flash_cb;
    QPlainTextEdit* monitor_view;

  signals:
    // Monitor (false) or Reset board (true) was pressed.
    void start_requested(bool reset);
    // A setting of the pane changed and should be stored.
    void settings_changed();

  private:
    void _append(const QString& text);
    void _on_output();
    void _on_finished();

    QProcess* _proc;
    Utf8StreamDecoder _decoder;
    bool _run_active = false;
};
