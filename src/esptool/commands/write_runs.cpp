#include "esptool/commands/write_runs.h"

#include <algorithm>
#include <functional>
#include <map>
#include <optional>
#include <set>

#include "esptool/base/text_format.h"
#include "esptool/commands/block_retries.h"
#include "esptool/commands/block_window.h"
#include "esptool/commands/esp8266_erase_size.h"
#include "esptool/commands/zlib_streams.h"
#include "esptool/loader/stub_loader.h"

namespace esptool {

namespace {

constexpr std::uint32_t read_piece = 64 * 1024;
// Compressed data kept between measuring and sending; beyond it a run is
// compressed again as it is sent, so memory does not grow with the image.
constexpr std::uint64_t compressed_bytes_kept = 2 * 1024 * 1024;

// Compresses a run of the region piece by piece; `take` gets the output
// buffer after each piece, and whether it was the last.
template <typename Take>
void deflate_run(const FlashRegion& region, const WriteRun& run, Take take) {
    Deflater deflater;
    QByteArray output;
    for (std::uint32_t done = 0; done < run.length;) {
        const std::uint32_t piece = std::min(read_piece, run.length - done);
        done += piece;
        const bool last = done == run.length;
        deflater.feed(region.bytes(run.offset + done - piece, piece), last, output);
        take(output, last);
    }
}

// A run's compressed length, and the compressed bytes themselves while they
// fit in `keep_up_to` (so that they need not be compressed twice).
struct CompressedRun {
    std::uint64_t length = 0;
    std::optional<QByteArray> bytes;
};

CompressedRun compress_run(const FlashRegion& region, const WriteRun& run,
                           std::uint64_t keep_up_to) {
    CompressedRun result;
    QByteArray kept;
    bool keeping = true;
    deflate_run(region, run, [&](QByteArray& output, bool) {
        result.length += static_cast<std::uint64_t>(output.size());
        keeping = keeping && result.length <= keep_up_to;
        if (keeping) {
            kept.append(output);
        } else {
            kept.clear();
        }
        output.clear();
    });
    if (keeping) {
        result.bytes = std::move(kept);
    }
    return result;
}

// The first word of FLASH_(DEFL_)BEGIN for a run at `address`.
std::uint32_t begin_erase_size(const ChipInfo& chip, bool compress, bool erases_first,
                               std::uint32_t address, std::uint32_t length) {
    if (compress) {
        // The ROM wants the erase size in whole blocks, the stub exactly.
        return erases_first ? blocks_for(length) * rom_block_size : length;
    }
    return chip.begin_over_erases && erases_first ? esp8266_erase_size(address, length) : length;
}

// The ESP8266 ROM erases a sector past some runs: says which, before
// anything is erased, so that nothing there is lost unannounced.
void announce_erasing_past_runs(Session& session, const FlashRegion& region, const WritePlan& plan,
                                bool compress, std::ostream& out) {
    const ChipInfo& chip = session.chip();
    if (!chip.begin_over_erases || session.loader().is_stub()) {
        return;
    }
    const auto flash_size = session.detected_flash_size();
    for (const WriteRun& run : plan.runs) {
        const std::uint32_t address = region.start() + run.offset;
        const std::uint64_t start = address / FlashRegion::sector_size * FlashRegion::sector_size;
        const std::uint64_t end =
            (std::uint64_t{address} + run.length + FlashRegion::sector_size - 1) /
            FlashRegion::sector_size * FlashRegion::sector_size;
        std::uint64_t erased_end =
            start + esp8266_rom_erased_bytes(
                        address, begin_erase_size(chip, compress, true, address, run.length));
        if (flash_size) {
            erased_end = std::min<std::uint64_t>(erased_end, flash_size->first);
        }
        if (erased_end > end) {
            const std::uint64_t sectors = (erased_end - end) / FlashRegion::sector_size;
            out << format(
                       "WARNING: The %s ROM also erases 0x%08llx to 0x%08llx (%llu sector%s) "
                       "after the data; what was there is lost.",
                       chip.name, static_cast<unsigned long long>(end),
                       static_cast<unsigned long long>(erased_end - 1),
                       static_cast<unsigned long long>(sectors), sectors == 1 ? "" : "s")
                << std::endl;
        }
    }
}

// Delivers one block: its bytes, sequence number, and for a deflated one
// the bytes its answer may wait for (what it and the block before inflate
// to, since the stub writes a block after answering it).
using DeliverBlock = std::function<void(const QByteArray& block, std::uint32_t sequence,
                                        std::optional<std::uint64_t> inflated)>;

// The blocks of one run, after its BEGIN; returns the bytes the last block
// produced, which END (or the next BEGIN) may wait for.
// `previous_produced`: what the block before produced, for the first
// block's time limit. `even_blocks`: blocks of one size, no short last one.
std::uint64_t send_run(std::uint32_t block_size, const FlashRegion& region, const WriteRun& run,
                       CompressedRun& stream, bool compress, ProgressListener& progress,
                       std::uint64_t& blocks_sent, std::uint64_t previous_produced,
                       const DeliverBlock& deliver, bool even_blocks = false) {
    const std::uint32_t blocks = blocks_for(stream.length, block_size);
    const qsizetype slice = even_blocks && blocks > 0
                                ? static_cast<qsizetype>((stream.length + blocks - 1) / blocks)
                                : static_cast<qsizetype>(block_size);
    const std::uint32_t address = region.start() + run.offset;
    std::uint32_t sequence = 0;
    std::uint64_t written = 0;
    if (compress) {
        InflateCounter inflated;
        const auto send_whole_blocks = [&](QByteArray& output, bool last) {
            qsizetype at = 0;
            while (output.size() - at >= slice || (last && at < output.size())) {
                const QByteArray block = output.mid(at, slice);
                at += block.size();
                progress.advanced(++blocks_sent, address + static_cast<std::uint32_t>(written));
                const std::uint64_t produced = inflated.feed(block);
                deliver(block, sequence++, std::max(produced, previous_produced));
                written += produced;
                previous_produced = produced;
            }
            output.remove(0, at);
        };
        if (stream.bytes) {
            send_whole_blocks(*stream.bytes, true);
        } else {
            deflate_run(region, run, send_whole_blocks);
        }
    } else {
        for (; sequence < blocks; ++sequence) {
            const std::uint32_t start = sequence * block_size;
            QByteArray block =
                region.bytes(run.offset + start, std::min(block_size, run.length - start));
            // Every plain block goes full: pad the last with 0xFF.
            block.append(QByteArray(block_size - block.size(), '\xFF'));
            progress.advanced(++blocks_sent, address + static_cast<std::uint32_t>(written));
            deliver(block, sequence, std::nullopt);
            written += block_size;
            previous_produced = block_size;
        }
    }
    return previous_produced;
}

}  // namespace

void write_runs(Session& session, const FlashRegion& region, const WritePlan& plan, bool compress,
                ProgressListener& progress, std::ostream& out) {
    const ChipInfo& chip = session.chip();
    RomLoader& loader = session.loader();
    // The ROM erases in BEGIN; our stub erases as the data arrives.
    const bool erases_first = !loader.is_stub();
    const std::uint32_t block_size = loader.flash_block_size();
    announce_erasing_past_runs(session, region, plan, compress, out);

    // Compressed sizes first: the progress covers every block of every run.
    std::vector<CompressedRun> streams;
    std::uint64_t total_blocks = 0;
    std::uint64_t kept = 0;
    for (const WriteRun& run : plan.runs) {
        streams.push_back(compress ? compress_run(region, run, compressed_bytes_kept - kept)
                                   : CompressedRun{run.length, std::nullopt});
        if (streams.back().bytes) {
            kept += streams.back().length;
        }
        total_blocks += blocks_for(streams.back().length, block_size);
    }
    progress.started(ProgressStage::writing, region.start(), total_blocks);
    std::uint64_t blocks_sent = 0;

    for (std::size_t index = 0; index < plan.runs.size(); ++index) {
        const WriteRun& run = plan.runs[index];
        const std::uint32_t address = region.start() + run.offset;
        const auto stream_length = static_cast<std::uint32_t>(streams[index].length);
        const std::uint32_t blocks = blocks_for(stream_length, block_size);
        if (erases_first) {
            out << "Erasing flash..." << std::endl;
        }
        if (compress) {
            out << format("Compressed %u bytes to %u...", run.length, stream_length) << std::endl;
        }
        const std::uint32_t erase_size =
            begin_erase_size(chip, compress, erases_first, address, run.length);

        const auto erase_started = Clock::now();
        const FlashBegin begin = session.flash_begin_request(erase_size, blocks, address);
        if (compress) {
            loader.flash_defl_begin(begin);
        } else {
            loader.flash_begin(begin);
        }
        if (erases_first) {
            out << format("Took %.2fs to erase flash block",
                          Seconds(Clock::now() - erase_started).count())
                << std::endl;
        }

        const auto write_started = Clock::now();
        // The stub answers a block on receipt and writes it while the
        // next one comes: each answer may wait for the block before.
        const std::uint64_t previous_produced =
            send_run(block_size, region, run, streams[index], compress, progress, blocks_sent, 0,
                     [&](const QByteArray& block, std::uint32_t sequence,
                         std::optional<std::uint64_t> inflated) {
                         if (inflated) {
                             send_compressed_block(loader, block, sequence, *inflated, out);
                         } else {
                             send_data_block(loader, block, sequence, out);
                         }
                     });
        if (loader.is_stub()) {
            // The stub writes a block after answering it: END reports how
            // the last one went.
            loader.flash_end(false, time_limit_for(previous_produced, write_seconds_per_megabyte));
        }
        progress.finished();
        const double seconds = Seconds(Clock::now() - write_started).count();
        std::string summary;
        if (compress) {
            summary = format("Wrote %u bytes (%u compressed) at 0x%08x in %.1f seconds", run.length,
                             stream_length, address, seconds);
            if (seconds > 0) {
                summary += format(" (effective %.1f kbit/s)", run.length / seconds * 8 / 1000);
            }
        } else {
            const std::uint32_t sent = blocks * block_size;
            summary = format("Wrote %u bytes at 0x%08x in %.1f seconds", sent, address, seconds);
            if (seconds > 0) {
                summary += format(" (%.1f kbit/s)", sent / seconds * 8 / 1000);
            }
        }
        out << summary << "..." << std::endl;
    }
}

namespace {

// Pages of the run, on the flash's 256-byte pages, and how many hold only
// 0xFF (which the stub leaves as erased).
struct PageCount {
    std::uint64_t pages = 0;
    std::uint64_t erased = 0;
};

PageCount count_pages(const FlashRegion& region, const WriteRun& run) {
    constexpr std::uint32_t page = 0x100;
    PageCount count;
    for (std::uint32_t done = 0; done < run.length;) {
        const std::uint32_t piece = std::min(read_piece, run.length - done);
        const QByteArray bytes = region.bytes(run.offset + done, piece);
        for (qsizetype at = 0; at < bytes.size();) {
            const std::uint32_t address = region.start() + run.offset + done + at;
            const qsizetype length = std::min<qsizetype>(page - address % page, bytes.size() - at);
            ++count.pages;
            if (std::all_of(bytes.begin() + at, bytes.begin() + at + length,
                            [](char byte) { return byte == '\xFF'; })) {
                ++count.erased;
            }
            at += length;
        }
        done += piece;
    }
    return count;
}

// The stub erases while idle, in this order: the 64 KiB blocks of the data
// runs as the runs first reach them (ahead of the data, while the line
// carries other runs), then the erase-only runs. Only the runs' own sectors
// are asked for: a block the plan covers in part is erased by sectors.
void queue_erases(StubLoader& stub, const FlashRegion& region, const WritePlan& plan) {
    const auto sectors_of = [&](const WriteRun& run) {
        const std::uint64_t start = region.start() + run.offset;
        const std::uint64_t end = (start + run.length + FlashRegion::sector_size - 1) /
                                  FlashRegion::sector_size * FlashRegion::sector_size;
        return std::pair{start, end};
    };
    // Every sector the plan erases, as [start, end) stretches by address.
    std::map<std::uint64_t, std::uint64_t> planned;
    for (const WriteRun& run : plan.runs) {
        planned.insert(sectors_of(run));
    }
    std::vector<std::pair<std::uint64_t, std::uint64_t>> order;
    std::set<std::uint64_t> blocks_queued;
    const auto queue_block = [&](std::uint64_t block) {
        if (!blocks_queued.insert(block).second) {
            return;
        }
        for (const auto& [start, end] : planned) {
            const std::uint64_t from = std::max(start, block);
            const std::uint64_t to = std::min(end, block + planned_block);
            if (from < to) {
                order.emplace_back(from, to);
            }
        }
    };
    for (const WriteRun& run : plan.runs) {
        const auto [start, end] = sectors_of(run);
        if (run.send) {
            for (std::uint64_t block = start / planned_block * planned_block; block < end;
                 block += planned_block) {
                queue_block(block);
            }
        }
    }
    for (const WriteRun& run : plan.runs) {
        if (!run.send) {
            const auto [start, end] = sectors_of(run);
            // What data runs share of its first and last block went already.
            std::uint64_t from = start;
            while (from < end) {
                const std::uint64_t block = from / planned_block * planned_block;
                const std::uint64_t to = std::min(end, block + planned_block);
                if (!blocks_queued.contains(block)) {
                    order.emplace_back(from, to);
                }
                from = to;
            }
        }
    }
    // Stretches that follow on from each other go as one request.
    for (std::size_t index = 0; index < order.size();) {
        const std::uint64_t from = order[index].first;
        std::uint64_t to = order[index].second;
        for (++index; index < order.size() && order[index].first == to; ++index) {
            to = order[index].second;
        }
        stub.erase_later(static_cast<std::uint32_t>(from), static_cast<std::uint32_t>(to - from));
    }
}

}  // namespace

void write_planned(Session& session, const FlashRegion& region, const WritePlan& changed,
                   bool compress, ProgressListener& progress, std::ostream& out) {
    StubLoader& stub = *session.stub();
    const std::uint32_t block_size = stub.flash_block_size();
    const WritePlan pieces = cut_into_pieces(changed, region);

    std::vector<CompressedRun> streams(pieces.runs.size());
    std::vector<RunCost> costs(pieces.runs.size());
    std::uint64_t kept = 0;
    std::uint64_t erased_pages = 0;
    std::uint64_t erase_only_bytes = 0;
    for (std::size_t index = 0; index < pieces.runs.size(); ++index) {
        const WriteRun& run = pieces.runs[index];
        if (!run.send) {
            erase_only_bytes += run.length;
            continue;
        }
        streams[index] =
            compress ? compress_run(region, run, compressed_bytes_kept - kept)
                     : CompressedRun{blocks_for(run.length, block_size) * std::uint64_t{block_size},
                                     std::nullopt};
        if (streams[index].bytes) {
            kept += streams[index].length;
        }
        const PageCount pages = count_pages(region, run);
        erased_pages += pages.erased;
        costs[index] = {streams[index].length, pages.pages - pages.erased};
    }
    LineAndFlash rates;
    rates.line_bytes_per_second = stub.port().baud() / 10.0;
    const WritePlan plan = order_for_overlap(pieces, costs, rates);
    const auto stream_of = [&](const WriteRun& run) -> CompressedRun& {
        const auto found = std::find(pieces.runs.begin(), pieces.runs.end(), run);
        return streams[static_cast<std::size_t>(found - pieces.runs.begin())];
    };

    std::uint64_t total_blocks = 0;
    std::uint64_t compressed_total = 0;
    for (const WriteRun& run : plan.runs) {
        // An erase-only run is one step of the progress.
        total_blocks += run.send ? blocks_for(stream_of(run).length, block_size) : 1;
        compressed_total += run.send ? stream_of(run).length : 0;
    }
    if (compress) {
        out << format("Compressed %llu bytes to %llu...",
                      static_cast<unsigned long long>(changed.bytes()),
                      static_cast<unsigned long long>(compressed_total))
            << std::endl;
    }
    const auto started = Clock::now();
    queue_erases(stub, region, plan);
    progress.started(ProgressStage::writing, region.start(), total_blocks);
    std::uint64_t blocks_sent = 0;
    std::uint64_t previous_produced = 0;
    bool any_data = false;
    // BEGINs and blocks go without waiting for each answer.
    BlockWindow window(stub, out);
    for (const WriteRun& run : plan.runs) {
        const std::uint32_t address = region.start() + run.offset;
        if (!run.send) {
            progress.advanced(++blocks_sent, address);
            continue;
        }
        CompressedRun& stream = stream_of(run);
        window.begin(
            session.flash_begin_request(run.length, blocks_for(stream.length, block_size), address),
            compress);
        any_data = true;
        previous_produced = send_run(
            block_size, region, run, stream, compress, progress, blocks_sent, previous_produced,
            [&](const QByteArray& block, std::uint32_t sequence,
                std::optional<std::uint64_t> inflated) { window.send(block, sequence, inflated); },
            true);
    }
    window.finish();
    if (any_data) {
        stub.flash_end(false, time_limit_for(previous_produced, write_seconds_per_megabyte));
    }
    stub.finish_erasing(region.length());
    progress.finished();

    const double seconds = Seconds(Clock::now() - started).count();
    const std::uint64_t bytes = changed.bytes();
    std::string summary =
        compress
            ? format("Wrote %llu bytes (%llu compressed) at 0x%08x in %.1f seconds",
                     static_cast<unsigned long long>(bytes),
                     static_cast<unsigned long long>(compressed_total), region.start(), seconds)
            : format("Wrote %llu bytes at 0x%08x in %.1f seconds",
                     static_cast<unsigned long long>(bytes), region.start(), seconds);
    if (seconds > 0) {
        summary += format(compress ? " (effective %.1f kbit/s)" : " (%.1f kbit/s)",
                          static_cast<double>(bytes) / seconds * 8 / 1000);
    }
    out << summary << "..." << std::endl;
    if (erase_only_bytes > 0 || erased_pages > 0) {
        out << format(
                   "Erased %llu bytes of 0xFF without sending them; left %llu pages of 0xFF "
                   "as erased.",
                   static_cast<unsigned long long>(erase_only_bytes),
                   static_cast<unsigned long long>(erased_pages))
            << std::endl;
    }
}

}  // namespace esptool
