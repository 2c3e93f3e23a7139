#include "esptool/commands/write_plan.h"

#include <QCryptographicHash>
#include <algorithm>

namespace esptool {

namespace {

constexpr std::uint32_t piece_size = 0x10000;
// Pieces in a row that differ before the rest is taken to differ too.
constexpr int differing_pieces_before_giving_up = 3;
// Sectors in a row that differ before the rest of their piece is taken to
// differ too.
constexpr int differing_sectors_before_giving_up = 4;

// Marks [offset, offset + length) to write, joining it to the last run when
// they touch.
void add_run(std::vector<WriteRun>& runs, std::uint32_t offset, std::uint32_t length) {
    if (!runs.empty() && runs.back().offset + runs.back().length == offset) {
        runs.back().length += length;
        return;
    }
    runs.push_back({offset, length});
}

QByteArray erased_md5_hex(std::uint32_t length) {
    return QCryptographicHash::hash(QByteArray(static_cast<qsizetype>(length), '\xFF'),
                                    QCryptographicHash::Md5)
        .toHex();
}

// Whether the image holds only erased bytes there: an erased piece of flash
// already holds such a sector, without asking the chip.
bool image_erased(const FlashRegion& region, std::uint32_t offset, std::uint32_t length) {
    const QByteArray bytes = region.bytes(offset, length);
    return std::all_of(bytes.begin(), bytes.end(), [](char byte) { return byte == '\xFF'; });
}

}  // namespace

std::uint64_t WritePlan::bytes() const {
    std::uint64_t total = 0;
    for (const WriteRun& run : runs) {
        total += run.length;
    }
    return total;
}

WritePlan WritePlan::everything(const FlashRegion& region) {
    WritePlan plan;
    if (region.length() > 0) {
        plan.runs.push_back({0, region.length()});
    }
    return plan;
}

WritePlan cut_into_pieces(const WritePlan& plan, const FlashRegion& region) {
    WritePlan cut;
    cut.checked = plan.checked;
    const auto add = [&](std::uint32_t offset, std::uint32_t length, bool send) {
        WriteRun& last = cut.runs.empty() ? cut.runs.emplace_back() : cut.runs.back();
        const bool joins = last.length > 0 && last.offset + last.length == offset &&
                           last.send == send &&
                           (!send || (region.start() + offset) % planned_piece != 0);
        if (joins) {
            last.length += length;
        } else if (last.length == 0) {
            last = {offset, length, send};
        } else {
            cut.runs.push_back({offset, length, send});
        }
    };
    for (const WriteRun& run : plan.runs) {
        for (std::uint32_t at = run.offset; at < run.offset + run.length;) {
            const std::uint32_t length =
                std::min(FlashRegion::sector_size, run.offset + run.length - at);
            // A sector partly past the image is still written: it is erased
            // whole, and the bytes after the image are the region's padding.
            const bool whole = length == FlashRegion::sector_size;
            add(at, length, !(whole && image_erased(region, at, length)));
            at += length;
        }
    }
    return cut;
}

WritePlan order_for_overlap(const WritePlan& plan, const std::vector<RunCost>& costs,
                            const LineAndFlash& rates) {
    std::vector<std::size_t> line_heavy;
    std::vector<std::size_t> flash_heavy;
    std::vector<std::size_t> erase_only;
    const auto line_time = [&](std::size_t index) {
        return static_cast<double>(costs[index].line_bytes) / rates.line_bytes_per_second;
    };
    const auto flash_time = [&](std::size_t index) {
        return static_cast<double>(costs[index].pages) * rates.page_seconds +
               static_cast<double>(plan.runs[index].length) / planned_block *
                   rates.erase_seconds_per_block;
    };
    for (std::size_t index = 0; index < plan.runs.size(); ++index) {
        if (!plan.runs[index].send) {
            erase_only.push_back(index);
        } else if (flash_time(index) > line_time(index)) {
            flash_heavy.push_back(index);
        } else {
            line_heavy.push_back(index);
        }
    }
    WritePlan ordered;
    ordered.checked = plan.checked;
    double line = 0;
    double flash = 0;
    std::size_t next_line = 0;
    std::size_t next_flash = 0;
    while (next_line < line_heavy.size() || next_flash < flash_heavy.size()) {
        // The flash falls idle when it has done all the line gave it.
        const bool flash_behind = flash <= line;
        // The line starts: the flash has the first run's erase to do anyway.
        const bool take_flash =
            next_flash < flash_heavy.size() &&
            (next_line == line_heavy.size() || (!ordered.runs.empty() && flash_behind));
        const std::size_t index = take_flash ? flash_heavy[next_flash++] : line_heavy[next_line++];
        // The flash programs as the blocks arrive; it ends no earlier than
        // the line.
        line += line_time(index);
        flash = std::max(flash + flash_time(index), line);
        ordered.runs.push_back(plan.runs[index]);
    }
    for (const std::size_t index : erase_only) {
        ordered.runs.push_back(plan.runs[index]);
    }
    return ordered;
}

WritePlan plan_changed_sectors(RomLoader& loader, const FlashRegion& region) {
    WritePlan plan;
    plan.checked = true;
    int differing_in_a_row = 0;
    bool sectors_worth_checking = true;
    std::uint32_t offset = 0;
    while (offset < region.length()) {
        // Pieces end on 64 KiB flash boundaries, where the erase is cheapest.
        const std::uint32_t address = region.start() + offset;
        const std::uint32_t piece =
            std::min(piece_size - address % piece_size, region.length() - offset);
        if (differing_in_a_row >= differing_pieces_before_giving_up) {
            add_run(plan.runs, offset, piece);
            offset += piece;
            continue;
        }
        const QByteArray on_chip = loader.spi_flash_md5(address, piece);
        if (on_chip == region.md5_hex(offset, piece)) {
            differing_in_a_row = 0;
        } else {
            ++differing_in_a_row;
            if (piece <= FlashRegion::sector_size) {
                add_run(plan.runs, offset, piece);
                offset += piece;
                continue;
            }
            const bool piece_erased = on_chip == erased_md5_hex(piece);
            bool some_sector_held = false;
            int sectors_differing_in_a_row = 0;
            for (std::uint32_t sector = 0; sector < piece; sector += FlashRegion::sector_size) {
                const std::uint32_t length = std::min(FlashRegion::sector_size, piece - sector);
                const bool worth_checking =
                    sectors_worth_checking &&
                    (some_sector_held ||
                     sectors_differing_in_a_row < differing_sectors_before_giving_up);
                const auto held = [&] {
                    if (piece_erased) {
                        return image_erased(region, offset + sector, length);
                    }
                    return loader.spi_flash_md5(region.start() + offset + sector, length) ==
                           region.md5_hex(offset + sector, length);
                };
                if ((piece_erased || worth_checking) && held()) {
                    some_sector_held = true;
                    sectors_differing_in_a_row = 0;
                    continue;
                }
                ++sectors_differing_in_a_row;
                add_run(plan.runs, offset + sector, length);
            }
            // A piece that differs in every sector: the next ones likely do too.
            sectors_worth_checking = sectors_worth_checking && some_sector_held;
            // Erased where the image has data: the chip was erased there (a
            // new chip, erase_flash, a write cut off after its erase), and
            // most likely further on too.
            if (piece_erased) {
                differing_in_a_row = differing_pieces_before_giving_up;
            }
        }
        offset += piece;
    }
    return plan;
}

}  // namespace esptool
