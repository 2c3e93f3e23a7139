#include "esptool/commands/write_runs.h"

#include <algorithm>
#include <optional>

#include "esptool/base/text_format.h"
#include "esptool/commands/block_retries.h"
#include "esptool/commands/esp8266_erase_size.h"
#include "esptool/commands/zlib_streams.h"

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
        std::uint32_t sequence = 0;
        std::uint64_t written = 0;
        // The stub answers a block on receipt and writes it while the
        // next one comes: each answer may wait for the block before.
        std::uint64_t previous_produced = 0;
        if (compress) {
            InflateCounter inflated;
            const auto send_whole_blocks = [&](QByteArray& output, bool last) {
                qsizetype at = 0;
                while (output.size() - at >= block_size || (last && at < output.size())) {
                    const QByteArray block = output.mid(at, block_size);
                    at += block.size();
                    progress.advanced(++blocks_sent, address + static_cast<std::uint32_t>(written));
                    const std::uint64_t produced = inflated.feed(block);
                    send_compressed_block(loader, block, sequence++,
                                          std::max(produced, previous_produced), out);
                    written += produced;
                    previous_produced = produced;
                }
                output.remove(0, at);
            };
            if (streams[index].bytes) {
                send_whole_blocks(*streams[index].bytes, true);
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
                send_data_block(loader, block, sequence, out);
                written += block_size;
                previous_produced = block_size;
            }
        }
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

}  // namespace esptool
