// Placeholder bodies so that the window can build against the interfaces
// while they are written; each helper's branch replaces its own part.
#include "tool/flash_rows.h"
#include "tool/kept_regions.h"
#include "tool/partition_table.h"

QString Partition::type_name() const {
    return QString::number(type);
}
QString Partition::subtype_name() const {
    return QString::number(subtype);
}

PartitionTableOutcome parse_partition_table(const QByteArray&, quint32) {
    return {std::nullopt, "reading partition tables is not written yet"};
}

std::optional<Partition> partition_at(const PartitionTable&, quint32) {
    return std::nullopt;
}

QList<FlashRange> kept_ranges(const PartitionTable&) {
    return {};
}

QList<WritePiece> pieces_around(const FlashRows&, const QList<quint64>&, const QList<FlashRange>&) {
    return {};
}

QList<FlashRange> erase_ranges_around(quint64, const QList<FlashRange>&) {
    return {};
}
