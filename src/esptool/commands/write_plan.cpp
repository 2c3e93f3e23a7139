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
