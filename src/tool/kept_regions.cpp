#include "tool/kept_regions.h"

#include <algorithm>

namespace {

constexpr quint8 DATA_TYPE = 0x01;
constexpr quint8 NVS_SUBTYPE = 0x02;
constexpr quint8 NVS_KEYS_SUBTYPE = 0x04;
constexpr quint64 SECTOR_BYTES = 0x1000;

struct Span {
    quint64 begin = 0;
    quint64 end = 0;
};

// The kept ranges in address order with overlapping or touching ones joined.
QList<Span> merged_spans(const QList<FlashRange>& kept) {
    QList<Span> spans;
    for (const FlashRange& range : kept) {
        if (range.size > 0) {
            spans << Span{range.offset, quint64(range.offset) + range.size};
        }
    }
    std::sort(spans.begin(), spans.end(),
              [](const Span& a, const Span& b) { return a.begin < b.begin; });
    QList<Span> merged;
    for (const Span& span : spans) {
        if (!merged.isEmpty() && span.begin <= merged.last().end) {
            merged.last().end = std::max(merged.last().end, span.end);
        } else {
            merged << span;
        }
    }
    return merged;
}

// What is left of [begin, end) once `holes` (sorted, joined) are taken out.
QList<Span> outside(Span whole, const QList<Span>& holes) {
    QList<Span> left;
    quint64 cursor = whole.begin;
    for (const Span& hole : holes) {
        if (hole.end <= cursor) {
            continue;
        }
        if (hole.begin >= whole.end) {
            break;
        }
        if (hole.begin > cursor) {
            left << Span{cursor, hole.begin};
        }
        cursor = hole.end;
    }
    if (cursor < whole.end) {
        left << Span{cursor, whole.end};
    }
    return left;
}

}  // namespace

QList<FlashRange> kept_ranges(const PartitionTable& table) {
    QList<FlashRange> kept;
    for (const Partition& entry : table.entries) {
        if (entry.type == DATA_TYPE &&
            (entry.subtype == NVS_SUBTYPE || entry.subtype == NVS_KEYS_SUBTYPE)) {
            kept << FlashRange{entry.offset, entry.size, entry.label};
        }
    }
    return kept;
}

// Rows are files: a piece names its file offset so the caller can write
// just those bytes. Empty files write nothing, so they give no piece. The
// sizes must match the enabled rows one for one; when they do not, there is
// nothing safe to cut and the answer is empty.
QList<WritePiece> pieces_around(const FlashRows& rows, const QList<quint64>& file_sizes,
                                const QList<FlashRange>& kept) {
    const auto enabled =
        std::count_if(rows.cbegin(), rows.cend(), [](const FlashRow& row) { return row.enabled; });
    if (enabled != file_sizes.size()) {
        return {};
    }
    const QList<Span> holes = merged_spans(kept);
    QList<WritePiece> pieces;
    qsizetype size_index = 0;
    for (const FlashRow& row : rows) {
        if (!row.enabled) {
            continue;
        }
        const quint64 size = file_sizes.at(size_index++);
        for (const Span& span : outside({row.address, row.address + size}, holes)) {
            pieces << WritePiece{quint32(span.begin), row.path, span.begin - row.address,
                                 span.end - span.begin};
        }
    }
    return pieces;
}

// Erasing works in whole sectors, so a kept range that does not start and
// end on a sector boundary cannot be spared exactly: refuse (empty) rather
// than erase part of it. An empty answer also comes for a flash size that
// is not whole sectors or does not fit 32-bit addresses.
QList<FlashRange> erase_ranges_around(quint64 flash_size, const QList<FlashRange>& kept) {
    if (flash_size == 0 || flash_size % SECTOR_BYTES != 0 || flash_size > 0xFFFFF000ull) {
        return {};
    }
    for (const FlashRange& range : kept) {
        if (range.offset % SECTOR_BYTES != 0 || range.size % SECTOR_BYTES != 0) {
            return {};
        }
    }
    QList<FlashRange> erase;
    for (const Span& span : outside({0, flash_size}, merged_spans(kept))) {
        erase << FlashRange{quint32(span.begin), quint32(span.end - span.begin), {}};
    }
    return erase;
}
