#pragma once

#include <QGroupBox>
#include <QStringList>
#include <memory>

#include "tool/utf8_stream_decoder.h"

namespace crash_decoder {
class CrashLineDecoder;
class ElfSymbols;
}  // namespace crash_decoder

class QCheckBox;
class QComboBox;
class QPlainTextEdit;
class QProcess;
class QPushButton;
class QLineEdit;
class QSettings;
class UserPrompts;

// The board's own output: a `monitor` process beside the log, which this
// pane owns. The window builds its command line; the pane asks for one with
// `start_requested` and ends the process when told a run needs the port.
// With the firmware's ELF file named, each code address of a crash report
// is followed by its function, file and line, as ESP-IDF's monitor shows
// them, whichever esptool runs the monitor.
class MonitorPane : public QGroupBox {
    Q_OBJECT

  public:
    // `prompts` chooses the ELF file by hand; without it there is no chooser.
    explicit MonitorPane(UserPrompts* prompts = nullptr, QWidget* parent = nullptr);
    ~MonitorPane() override;

    // Ends any monitor first.
    void start(const QStringList& command, const QString& shown);
    // Ends the monitor, waiting a bounded time for its process to go.
    void stop();
    bool running() const;

    QString baud() const;
    // "Show the board's output after flashing" is ticked.
    bool follows_writes() const;
    // The ELF file whose symbols decode crash reports; empty: none. Read
    // when a monitor starts.
    void set_elf(const QString& path);
    QString elf() const;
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
    QLineEdit* monitor_elf_edit;
    QPushButton* monitor_elf_btn;

  signals:
    // Monitor (false) or Reset board (true) was pressed.
    void start_requested(bool reset);
    // A setting of the pane changed and should be stored.
    void settings_changed();

  private:
    void _append(const QString& text);
    QString _shown(const QByteArray& bytes);
    void _on_output();
    void _on_finished();
    // The decoder of the named ELF file, or a line saying why there is none.
    void _open_elf();

    QProcess* _proc;
    Utf8StreamDecoder _decoder;
    UserPrompts* _prompts;
    std::unique_ptr<crash_decoder::ElfSymbols> _symbols;
    std::unique_ptr<crash_decoder::CrashLineDecoder> _crashes;
    bool _run_active = false;
};
