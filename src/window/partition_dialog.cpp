/*
 * Shows a partition table read from a board in a read-only table and turns a selected row into a
 * backup, erase or write request. show_table replaces the kept table and rebuilds the rows.
 * selected() maps the current row back to its Partition. _update_buttons enables the three action
 * buttons only when a row is selected and set_busy has not marked a run as going. The dialog only
 * emits the request signals; acting on them is left to whoever connects to them.
 */
#include "window/partition_dialog.h"

#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QTableWidget>
#include <QVBoxLayout>

#include "tool/esptool_words.h"

namespace {

const QStringList COLUMNS = {"Label", "Type", "Subtype", "Offset", "Size", "Flags"};

QString flags_text(const Partition& partition) {
    QStringList flags;
    if (partition.encrypted()) {
        flags << "encrypted";
    }
    if (partition.read_only()) {
        flags << "read-only";
    }
    // Bits beyond the lowest two are shown as one hexadecimal value after the named flags.
    const quint32 others = partition.flags & ~3u;
    if (others != 0) {
        flags << flash_hex(others);
    }
    return flags.join(", ");
}

QString checksum_text(const PartitionTable& table) {
    if (!table.has_md5) {
        return "no MD5 checksum entry";
    }
    return table.md5_matches ? "MD5 checksum matches"
                             : "MD5 checksum does NOT match the entries: the table may be damaged";
}

}  // namespace

QString readable_size(quint64 bytes) {
    // MiB is used only for multiples of half a MiB, so the value has at most one decimal: 1572864
    // bytes gives 1.5 MiB. KiB likewise needs a multiple of 512, so 1536 gives 1.5 KiB, while 1000
    // stays 1000 bytes.
    if (bytes >= 1024 * 1024 && bytes % (1024 * 1024 / 2) == 0) {
        return QString::number(double(bytes) / (1024 * 1024)) + " MiB";
    }
    if (bytes >= 1024 && bytes % 512 == 0) {
        return QString::number(double(bytes) / 1024) + " KiB";
    }
    return QString::number(bytes) + " bytes";
}

PartitionDialog::PartitionDialog(QWidget* parent) : QDialog(parent) {
    setWindowTitle("Partitions");
    resize(640, 360);
    auto* column = new QVBoxLayout(this);
    summary_label = new QLabel;
    summary_label->setWordWrap(true);
    summary_label->setTextInteractionFlags(Qt::TextSelectableByMouse);
    column->addWidget(summary_label);

    table_view = new QTableWidget(0, COLUMNS.size());
    table_view->setHorizontalHeaderLabels(COLUMNS);
    table_view->setAccessibleName("Partition table");
    table_view->setSelectionBehavior(QAbstractItemView::SelectRows);
    table_view->setSelectionMode(QAbstractItemView::SingleSelection);
    table_view->setEditTriggers(QAbstractItemView::NoEditTriggers);
    table_view->verticalHeader()->setVisible(false);
    table_view->horizontalHeader()->setStretchLastSection(true);
    column->addWidget(table_view, 1);

    auto* buttons = new QHBoxLayout;
    backup_btn = new QPushButton("Back up partition…");
    erase_btn = new QPushButton("Erase partition…");
    write_btn = new QPushButton("Write file to partition…");
    close_btn = new QPushButton("Close");
    buttons->addWidget(backup_btn);
    buttons->addWidget(erase_btn);
    buttons->addWidget(write_btn);
    buttons->addStretch(1);
    buttons->addWidget(close_btn);
    column->addLayout(buttons);

    // Wraps a pointer to one of the request signals in a slot that emits it for the selected
    // partition, and does nothing when no row is selected.
    const auto emit_for = [this](void (PartitionDialog::*request)(const Partition&)) {
        return [this, request] {
            if (const std::optional<Partition> partition = selected()) {
                emit(this->*request)(*partition);
            }
        };
    };
    connect(backup_btn, &QPushButton::clicked, this, emit_for(&PartitionDialog::backup_requested));
    connect(erase_btn, &QPushButton::clicked, this, emit_for(&PartitionDialog::erase_requested));
    connect(write_btn, &QPushButton::clicked, this, emit_for(&PartitionDialog::write_requested));
    connect(close_btn, &QPushButton::clicked, this, &QDialog::close);
    connect(table_view, &QTableWidget::itemSelectionChanged, this,
            &PartitionDialog::_update_buttons);
    _update_buttons();
}

void PartitionDialog::show_table(const PartitionTableOutcome& outcome, quint32 table_offset,
                                 const QString& port) {
    // Set on every call; when the read failed this is empty, and all actions stay disabled.
    _table = outcome.table;
    table_view->clearContents();
    // clearContents removes the items but keeps the rows; setting the row count to 0 removes the
    // rows as well.
    table_view->setRowCount(0);
    const QString where = QStringLiteral("%1, table at %2").arg(port, flash_hex(table_offset));
    if (!_table) {
        summary_label->setText(where + ": no partition table (" + outcome.error + ").");
        _update_buttons();
        return;
    }
    summary_label->setText(QStringLiteral("%1: %2 partitions; %3.")
                               .arg(where)
                               .arg(_table->entries.size())
                               .arg(checksum_text(*_table)));
    table_view->setRowCount(static_cast<int>(_table->entries.size()));
    for (int row = 0; row < _table->entries.size(); ++row) {
        const Partition& partition = _table->entries.at(row);
        const QStringList cells = {
            partition.label,
            partition.type_name(),
            partition.subtype_name(),
            flash_hex(partition.offset),
            QStringLiteral("%1 (%2)").arg(flash_hex(partition.size), readable_size(partition.size)),
            flags_text(partition)};
        for (int column = 0; column < cells.size(); ++column) {
            table_view->setItem(row, column, new QTableWidgetItem(cells.at(column)));
        }
    }
    table_view->resizeColumnsToContents();
    _update_buttons();
}

void PartitionDialog::set_busy(bool busy) {
    _busy = busy;
    _update_buttons();
}

std::optional<Partition> PartitionDialog::selected() const {
    const int row = table_view->currentRow();
    // currentRow can stay set after the selection is cleared, so an empty selection also counts as
    // nothing selected; the range check guards against a view out of step with _table.
    if (!_table || row < 0 || row >= _table->entries.size() ||
        table_view->selectedItems().isEmpty()) {
        return std::nullopt;
    }
    return _table->entries.at(row);
}

void PartitionDialog::_update_buttons() {
    // Called after every selection change, table change and busy change, so the buttons follow all
    // three.
    const bool usable = !_busy && selected().has_value();
    for (QPushButton* button : {backup_btn, erase_btn, write_btn}) {
        button->setEnabled(usable);
    }
}
