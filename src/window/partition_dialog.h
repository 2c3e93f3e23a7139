#pragma once

#include <QDialog>
#include <optional>

#include "tool/partition_table.h"

class QLabel;
class QPushButton;
class QTableWidget;

// The partition table read from a board, and what can be done to one
// partition: back it up, erase it, write a file into it. The window runs
// the requests; the dialog only shows and asks.
class PartitionDialog : public QDialog {
    Q_OBJECT

  public:
    explicit PartitionDialog(QWidget* parent = nullptr);

    // The outcome of reading the table at `table_offset` of `port`.
    void show_table(const PartitionTableOutcome& outcome, quint32 table_offset,
                    const QString& port);
    // While a run uses the board, nothing more can be asked of it.
    void set_busy(bool busy);
    std::optional<Partition> selected() const;
    const std::optional<PartitionTable>& table() const { return _table; }

    QLabel* summary_label;
    QTableWidget* table_view;
    QPushButton* backup_btn;
    QPushButton* erase_btn;
    QPushButton* write_btn;
    QPushButton* close_btn;

  signals:
    void backup_requested(const Partition& partition);
    void erase_requested(const Partition& partition);
    void write_requested(const Partition& partition);

  private:
    void _update_buttons();

    std::optional<PartitionTable> _table;
    bool _busy = false;
};

// "20 KiB", "1.5 MiB", "12 bytes".
QString readable_size(quint64 bytes);
