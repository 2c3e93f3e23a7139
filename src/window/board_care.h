#pragma once

#include <QWidget>
#include <optional>

#include "tool/flash_rows.h"
#include "tool/partition_table.h"
#include "window/run_host.h"

class BoardInfo;
class PartitionDialog;
class QCheckBox;
class QPushButton;
class QSettings;
class UserPrompts;

// What is on the board: backing its flash up and restoring it, its
// partition table (shown, and one partition backed up, erased or written),
// writes that keep its saved settings, and what the board is (Board info).
// A row of controls; the requests run through the window's runner.
class BoardCare : public QWidget {
    Q_OBJECT

  public:
    BoardCare(RunHost host, UserPrompts& prompts, QWidget* dialog_parent);

    void back_up_flash();
    void restore_flash();
    void show_partitions();

    // "Keep saved settings" is ticked.
    bool keeps_settings() const;
    // The rows, the whole flash erased first when asked, around the board's
    // saved settings: its partition table is read first.
    void write_keeping_settings(const FlashRows& rows, bool erase_first);
    // The same as steps of `run`, which starts with the tasks returned;
    // nothing when there is no folder for the table (the log says so).
    std::optional<TaskPlan> keeping_settings_tasks(Run& run, const FlashRows& rows,
                                                   bool erase_first);

    void set_idle(bool idle);
    // A build names where its partition table is.
    void set_partition_table_offset(quint32 offset);
    // What a run printed: the board's MAC names the next backup.
    void note_output(const QString& output);
    // Another port may be another board.
    void forget_board();

    void load_settings(QSettings& settings);
    void save_settings(QSettings& settings) const;

    QPushButton* backup_btn;
    QPushButton* restore_btn;
    QPushButton* partitions_btn;
    QCheckBox* keep_settings_cb;
    PartitionDialog* partition_dialog;
    BoardInfo* board_info;

  signals:
    void settings_changed();

  private:
    // Reads [address, address + size) ("ALL": to the end) into `target` by
    // way of a partial file.
    void _start_backup(const QString& target, quint32 address, const QString& size);
    void _back_up_partition(const Partition& partition);
    void _erase_partition(const Partition& partition);
    void _write_partition(const Partition& partition);
    void _write_rows(const FlashRows& rows);
    std::optional<TaskPlan> _writes_around_kept(Run& run, const FlashRows& rows, bool erase_first,
                                                const QString& table_path);
    // The kept partitions are not to be touched while "Keep saved settings"
    // is ticked, whichever way the request comes.
    bool _refused_as_kept(const Partition& partition);

    RunHost _host;
    UserPrompts& _prompts;
    QWidget* _dialog_parent;
    QString _board_mac;  // as the last run printed it
    quint32 _partition_table_offset = DEFAULT_PARTITION_TABLE_OFFSET;
};
