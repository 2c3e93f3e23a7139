#pragma once

#include <QList>
#include <QString>

#include "tool/flash_rows.h"
#include "tool/partition_table.h"

// Keeping a board's saved settings: nothing is written or erased over its
// nvs and nvs_keys partitions.
struct FlashRange {
    quint32 offset = 0;
    quint32 size = 0;
    QString label;

    friend bool operator==(const FlashRange&, const FlashRange&) = default;
};

// The nvs and nvs_keys partitions of `table`.
QList<FlashRange> kept_ranges(const PartitionTable& table);

// A piece of a row's file to write: `length` bytes from `file_offset` of
// `path`, at `address`.
struct WritePiece {
    quint32 address = 0;
    QString path;
    quint64 file_offset = 0;
    quint64 length = 0;

    friend bool operator==(const WritePiece&, const WritePiece&) = default;
};

// The enabled rows cut around `kept` (a row that covers none is one whole
// piece). `file_sizes` gives each enabled row's file size, in row order.
QList<WritePiece> pieces_around(const FlashRows& rows, const QList<quint64>& file_sizes,
                                const QList<FlashRange>& kept);

// What "erase everything but the kept ranges" erases, sector aligned, for a
// flash of `flash_size` bytes.
QList<FlashRange> erase_ranges_around(quint64 flash_size, const QList<FlashRange>& kept);
