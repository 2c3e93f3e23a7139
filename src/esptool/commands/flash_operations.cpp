/*
 * Writes, erases and verifies flash through a RomLoader, which may be the ROM or the stub.
 * write_runs first compresses every run to learn its length, keeping the bytes while they fit a 2
 * MiB budget, then starts progress over all blocks; per run it sends a plain or deflate BEGIN,
 * then data blocks retried by send_block, and for the stub a closing END. The erase functions
 * refuse a secured chip, take the size from the detected flash or 4MB, and use the stub's erase or
 * one ROM FLASH_BEGIN. verify_region compares the flash's MD5 with the expected one and explains a
 * mismatch.
 */
#include "esptool/commands/flash_operations.h"

#include <zlib.h>
#include <QCryptographicHash>
#include <algorithm>
#include <optional>

#include "esptool/base/text_format.h"
#include "esptool/loader/flash_size.h"

namespace esptool {

namespace {

// Tries per block: all but the last tolerate recoverable failures, and the last one throws.
constexpr int block_attempts = 3;
// At 30 s per MB a flash of 4194304 bytes is allowed about 126 s, and never less than 3 s.
constexpr double erase_seconds_per_megabyte = 30.0;
// Scaled by the last block's inflated size to give the stub's END its time limit.
constexpr double write_seconds_per_megabyte = 40.0;
const char* const default_size_name = "4MB";

// 64 KiB at a time for reading, compressing and hashing 0xFF, which bounds the memory one piece
// needs.
constexpr std::uint32_t read_piece = 64 * 1024;
// Compressed data kept between measuring and sending; beyond it a run is
// compressed again as it is sent, so memory does not grow with the image.
constexpr std::uint64_t compressed_bytes_kept = 2 * 1024 * 1024;

// zlib at level 9 fed piece by piece, so a large run never sits in memory
// whole, compressed or not.
class Deflater {
  public:
    // Level 9 is zlib's strongest compression.
    Deflater() {
        if (deflateInit(&stream_, 9) != Z_OK) {
            throw FatalError("Could not start zlib.");
        }
    }
    // deflateEnd frees zlib's state even when a throw left the stream unfinished.
    ~Deflater() { deflateEnd(&stream_); }
    Deflater(const Deflater&) = delete;
    Deflater& operator=(const Deflater&) = delete;

    // Appends what `input` compresses to; `last` ends the stream.
    void feed(const QByteArray& input, bool last, QByteArray& output) {
        // zlib takes a non-const input pointer but only reads through it, hence the const_cast.
        stream_.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(input.constData()));
        stream_.avail_in = static_cast<uInt>(input.size());
        unsigned char scratch[64 * 1024];
        int result = Z_OK;
        // Keeps draining while the 64 KiB scratch fills up; with `last` it goes on until
        // Z_STREAM_END, since Z_FINISH can need several calls.
        do {
            stream_.next_out = scratch;
            stream_.avail_out = sizeof scratch;
            result = deflate(&stream_, last ? Z_FINISH : Z_NO_FLUSH);
            // Only Z_STREAM_ERROR is fatal; Z_BUF_ERROR just means no progress could be made this
            // call.
            if (result == Z_STREAM_ERROR) {
                throw FatalError("Could not compress the image (zlib failed).");
            }
            // Appends only what this call produced: the scratch size minus the space left.
            output.append(reinterpret_cast<const char*>(scratch),
                          static_cast<qsizetype>(sizeof scratch - stream_.avail_out));
        } while (stream_.avail_out == 0 || (last && result != Z_STREAM_END));
    }

  private:
    z_stream stream_{};
};

// Compresses a run of the region piece by piece; `take` gets the output
// buffer after each piece, and whether it was the last.
template <typename Take>
void deflate_run(const FlashRegion& region, const WriteRun& run, Take take) {
    // A fresh Deflater per run, so each run is a complete zlib stream of its own.
    Deflater deflater;
    QByteArray output;
    for (std::uint32_t done = 0; done < run.length;) {
        // A run of 150000 bytes goes in pieces of 65536, 65536 and 18928, and only the third is
        // `last`.
        const std::uint32_t piece = std::min(read_piece, run.length - done);
        done += piece;
        const bool last = done == run.length;
        // `done` has already moved past this piece, so its start is `run.offset + done - piece`.
        deflater.feed(region.bytes(run.offset + done - piece, piece), last, output);
        // `take` sees the output accumulated so far; whatever it leaves there carries on into the
        // next piece.
        take(output, last);
    }
}

// A run's compressed length, and the compressed bytes themselves while they
// fit in `keep_up_to` (so that they need not be compressed twice).
struct CompressedRun {
    // Total compressed bytes of the run.
    std::uint64_t length = 0;
    // Present only when the whole stream stayed within the keep budget.
    std::optional<QByteArray> bytes;
};

CompressedRun compress_run(const FlashRegion& region, const WriteRun& run,
                           std::uint64_t keep_up_to) {
    CompressedRun result;
    QByteArray kept;
    bool keeping = true;
    // Once the running total passes `keep_up_to`, `keeping` stays false for good and the bytes
    // kept so far are dropped.
    deflate_run(region, run, [&](QByteArray& output, bool) {
        result.length += static_cast<std::uint64_t>(output.size());
        keeping = keeping && result.length <= keep_up_to;
        if (keeping) {
            kept.append(output);
        } else {
            kept.clear();
        }
        // Cleared after each piece, so only the kept bytes grow in memory.
        output.clear();
    });
    // Without bytes, write_runs compresses the run again while sending it.
    if (keeping) {
        result.bytes = std::move(kept);
    }
    return result;
}

// Ceiling division done in 64 bits, then narrowed: with 4096-byte blocks 5000 bytes gives 2 and 0
// bytes gives 0.
std::uint32_t blocks_for(std::uint64_t bytes, std::uint32_t block_size = rom_block_size) {
    return static_cast<std::uint32_t>((bytes + block_size - 1) / block_size);
}

// Counts what each compressed slice inflates to, for progress addresses
// and per-block time limits, the way esptool does.
class InflateCounter {
  public:
    // One stream for the whole run, so slices that split zlib blocks still inflate in order.
    InflateCounter() {
        if (inflateInit(&stream_) != Z_OK) {
            throw FatalError("Could not start zlib.");
        }
    }
    ~InflateCounter() { inflateEnd(&stream_); }
    InflateCounter(const InflateCounter&) = delete;
    InflateCounter& operator=(const InflateCounter&) = delete;

    // Returns what this slice inflates to, continuing from the stream's state after the previous
    // slices.
    std::uint64_t feed(const QByteArray& slice) {
        stream_.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(slice.constData()));
        stream_.avail_in = static_cast<uInt>(slice.size());
        std::uint64_t produced = 0;
        unsigned char scratch[64 * 1024];
        // Drains while the scratch fills; the end of the stream, or an error other than
        // Z_BUF_ERROR, stops it with the count so far.
        do {
            stream_.next_out = scratch;
            stream_.avail_out = sizeof scratch;
            int result = inflate(&stream_, Z_NO_FLUSH);
            produced += sizeof scratch - stream_.avail_out;
            if (result == Z_STREAM_END || (result != Z_OK && result != Z_BUF_ERROR)) {
                break;
            }
        } while (stream_.avail_out == 0);
        return produced;
    }

  private:
    z_stream stream_{};
};

// Sends one block, again after a refusal or a lost reply: the ROM takes a
// repeated sequence number as the same block.
template <typename Send>
void send_block(Send send) {
    // Returns on the first try that completes; a try failing in a recoverable category moves on to
    // the next.
    for (int attempt = 1; attempt < block_attempts; ++attempt) {
        if (completed_tolerating(recoverable_categories, send)) {
            return;
        }
    }
    send();  // the last try lets its failure go up
}

}  // namespace

// `sequence` starts again at 0 for each BEGIN in write_runs.
void send_data_block(RomLoader& loader, const QByteArray& block, std::uint32_t sequence) {
    send_block([&] { loader.flash_data(block, sequence); });
}

// `inflated_size` goes with the slice, as the count the loader uses for the block.
void send_compressed_block(RomLoader& loader, const QByteArray& slice, std::uint32_t sequence,
                           std::uint64_t inflated_size) {
    send_block([&] { loader.flash_defl_data(slice, sequence, inflated_size); });
}

// Sectors round up, and `head` is the sectors to the next 64 KiB boundary, capped at the total. At
// 0x3000 with 0x10000: 16 sectors, head 13, 16 < 26, so (16 + 1) / 2 = 8 sectors (0x8000). At 0
// with 0x400000: 1024 sectors, head 16, so 1008 sectors.
std::uint32_t esp8266_erase_size(std::uint32_t offset, std::uint32_t size) {
    constexpr std::uint32_t sector = 4096;
    constexpr std::uint32_t sectors_per_block = 16;
    const std::uint32_t sectors = (size + sector - 1) / sector;
    const std::uint32_t start = offset / sector;
    const std::uint32_t head = std::min(sectors_per_block - (start % sectors_per_block), sectors);
    if (sectors < 2 * head) {
        return (sectors + 1) / 2 * sector;
    }
    return (sectors - head) * sector;
}

namespace {

// There is no force flag here: a secured chip is always refused.
void refuse_erasing_secured_chip(Session& session) {
    const SecurityState security = session.security_state();
    if (security.secure_boot || security.flash_encryption) {
        throw FatalError(
            "Active security features detected, erasing flash is disabled as a safety measure. "
            "Use --force to override, please use with caution, otherwise it may brick your "
            "device!",
            ErrorCategory::bad_input);
    }
}

}  // namespace

void erase_flash_region(Session& session, std::uint32_t address, std::optional<std::uint32_t> size,
                        std::ostream& out) {
    refuse_erasing_secured_chip(session);
    // With no size the region runs from `address` to the detected or assumed flash end; an address
    // at or past that end is refused.
    if (!size) {
        auto detected = session.detected_flash_size();
        if (!detected) {
            out << format("WARNING: Could not auto-detect Flash size (FlashID=0x%x), assuming %s.",
                          session.flash_jedec_id(), default_size_name)
                << std::endl;
            detected = std::make_pair(*flash_size_bytes(default_size_name),
                                      std::string(default_size_name));
        }
        out << "Detected flash size: " << detected->second << std::endl;
        if (address >= detected->first) {
            throw FatalError(format("Offset 0x%x is past the end of the %s flash.", address,
                                    detected->second.c_str()),
                             ErrorCategory::bad_input);
        }
        size = detected->first - address;
    }
    out << "Erasing region (may be slow depending on size)..." << std::endl;
    const auto started = Clock::now();
    // The stub erases exactly the region asked, with no size adjustment.
    if (StubLoader* stub = session.stub()) {
        stub->erase_region(address, *size);
        out << format("Erase completed successfully in %.1f seconds.",
                      Seconds(Clock::now() - started).count())
            << std::endl;
        return;
    }
    // An over-erasing ROM gets the shrunk size; other ROMs the region's own.
    const std::uint32_t erase_size =
        session.chip().begin_over_erases ? esp8266_erase_size(address, *size) : *size;
    // The block count follows the region's size, not the shrunk erase size.
    session.loader().erase_through_flash_begin(
        session.flash_begin_request(erase_size, blocks_for(*size), address));
    out << format("Erase completed successfully in %.1f seconds.",
                  Seconds(Clock::now() - started).count())
        << std::endl;
}

void erase_whole_flash(Session& session, std::ostream& out) {
    const ChipInfo& chip = session.chip();
    refuse_erasing_secured_chip(session);
    auto size = session.detected_flash_size();
    if (!size) {
        out << format("WARNING: Could not auto-detect Flash size (FlashID=0x%x), erasing %s.",
                      session.flash_jedec_id(), default_size_name)
            << std::endl;
        size = std::make_pair(*flash_size_bytes(default_size_name), std::string(default_size_name));
    }
    const std::uint32_t bytes = size->first;
    // Only printed in the ROM message; at least 3 s, otherwise 30 s per MB of flash.
    const double limit_seconds =
        std::max(3.0, erase_seconds_per_megabyte * static_cast<double>(bytes) / 1e6);
    out << "Erasing flash (this may take a while)..." << std::endl;
    if (StubLoader* stub = session.stub()) {
        const auto started = Clock::now();
        stub->erase_flash();
        out << format("Chip erase completed successfully in %.1f seconds.",
                      Seconds(Clock::now() - started).count())
            << std::endl;
        return;
    }
    out << format(
               "Erasing all %s of flash through the ROM loader: a whole-chip erase takes a "
               "while (allowing up to %.0f seconds)...",
               size->second.c_str(), limit_seconds)
        << std::endl;
    const auto started = Clock::now();
    const std::uint32_t erase_size = chip.begin_over_erases ? esp8266_erase_size(0, bytes) : bytes;
    session.loader().erase_through_flash_begin(
        session.flash_begin_request(erase_size, (bytes + rom_block_size - 1) / rom_block_size, 0));
    out << format("Chip erase completed successfully in %.1f seconds.",
                  Seconds(Clock::now() - started).count())
        << std::endl;
}

// Runs go out in plan order; for each one BEGIN is sent before its data blocks, and for the stub
// its END comes after them, before the next run.
void write_runs(Session& session, const FlashRegion& region, const WritePlan& plan, bool compress,
                ProgressListener& progress, std::ostream& out) {
    const ChipInfo& chip = session.chip();
    RomLoader& loader = session.loader();
    // The ROM erases in BEGIN; our stub erases as the data arrives.
    const bool erases_first = !loader.is_stub();
    // Blocks are counted and cut at the loader's block size, while the ROM erase rounding below
    // uses rom_block_size.
    const std::uint32_t block_size = loader.flash_block_size();

    // Compressed sizes first: the progress covers every block of every run.
    std::vector<CompressedRun> streams;
    std::uint64_t total_blocks = 0;
    std::uint64_t kept = 0;
    for (const WriteRun& run : plan.runs) {
        // The keep budget shrinks by what earlier runs kept: if the first run keeps 1.5 MiB, the
        // next may keep at most 0.5 MiB.
        streams.push_back(compress ? compress_run(region, run, compressed_bytes_kept - kept)
                                   : CompressedRun{run.length, std::nullopt});
        if (streams.back().bytes) {
            kept += streams.back().length;
        }
        total_blocks += blocks_for(streams.back().length, block_size);
    }
    // Progress counts blocks across all runs, so `blocks_sent` keeps rising from one run to the
    // next.
    progress.started(region.start(), total_blocks);
    std::uint64_t blocks_sent = 0;

    for (std::size_t index = 0; index < plan.runs.size(); ++index) {
        const WriteRun& run = plan.runs[index];
        const std::uint32_t address = region.start() + run.offset;
        // Narrowed to 32 bits for the BEGIN request and the messages.
        const auto stream_length = static_cast<std::uint32_t>(streams[index].length);
        const std::uint32_t blocks = blocks_for(stream_length, block_size);
        if (erases_first) {
            out << "Erasing flash..." << std::endl;
        }
        // The compressed stub path erases exactly `run.length`, and plain writes to a ROM that
        // does not over-erase do the same.
        std::uint32_t erase_size = run.length;
        if (compress) {
            out << format("Compressed %u bytes to %u...", run.length, stream_length) << std::endl;
            // The ROM wants the erase size in whole blocks, the stub exactly.
            if (erases_first) {
                // With 4096-byte ROM blocks, a 5000-byte run asks the ROM to erase 8192 bytes.
                erase_size = blocks_for(run.length) * rom_block_size;
            }
        } else if (chip.begin_over_erases && erases_first) {
            erase_size = esp8266_erase_size(address, run.length);
        }

        const auto erase_started = Clock::now();
        // The block count given in BEGIN is that of the stream actually sent, so compressed runs
        // give fewer blocks.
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
            // Sends every full block in `output`, plus the short tail when `last`; the unsent
            // remainder stays in `output` to be joined by the next piece.
            const auto send_whole_blocks = [&](QByteArray& output, bool last) {
                qsizetype at = 0;
                while (output.size() - at >= block_size || (last && at < output.size())) {
                    const QByteArray block = output.mid(at, block_size);
                    at += block.size();
                    // Progress moves before the send, with the flash address reached by the data
                    // written so far.
                    progress.advanced(++blocks_sent, address + static_cast<std::uint32_t>(written));
                    const std::uint64_t produced = inflated.feed(block);
                    // Passes the larger of this and the previous block's inflated size, since the
                    // answer may wait for the previous write: 16384 then 2000 passes 16384.
                    send_compressed_block(loader, block, sequence++,
                                          std::max(produced, previous_produced));
                    written += produced;
                    previous_produced = produced;
                }
                output.remove(0, at);
            };
            // Kept bytes go out in one call as the whole stream; otherwise the run is compressed
            // again piece by piece while sending.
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
                send_data_block(loader, block, sequence);
                written += block_size;
                previous_produced = block_size;
            }
        }
        // Time limit from the last block's size at 40 s per MB.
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
                // Rate from the uncompressed length: 1000000 bytes in 10 s reports 800.0 kbit/s.
                summary += format(" (effective %.1f kbit/s)", run.length / seconds * 8 / 1000);
            }
        } else {
            // Plain writes report what was sent, padding included.
            const std::uint32_t sent = blocks * block_size;
            summary = format("Wrote %u bytes at 0x%08x in %.1f seconds", sent, address, seconds);
            if (seconds > 0) {
                summary += format(" (%.1f kbit/s)", sent / seconds * 8 / 1000);
            }
        }
        out << summary << "..." << std::endl;
    }
}

void verify_region(Session& session, const FlashRegion& region, const QByteArray& expected,
                   std::ostream& out) {
    // Compared as byte arrays, so `expected` must have the same form as what spi_flash_md5
    // returns.
    const QByteArray actual = session.loader().spi_flash_md5(region.start(), region.length());
    if (actual == expected) {
        out << "Hash of data verified." << std::endl;
        return;
    }
    // The MD5 of the region's length of 0xFF bytes, printed so a flash left erased can be
    // recognised.
    QCryptographicHash erased(QCryptographicHash::Md5);
    const QByteArray ones(static_cast<qsizetype>(read_piece), '\xFF');
    for (std::uint32_t done = 0; done < region.length(); done += read_piece) {
        erased.addData(
            QByteArrayView(ones.constData(), std::min(read_piece, region.length() - done)));
    }
    out << "File  md5: " << expected.toStdString() << "\n"
        << "Flash md5: " << actual.toStdString() << "\n"
        << "MD5 of 0xFF is " << erased.result().toHex().toStdString() << "\n"
        << "Hint: the flash does not hold what was written. Write again; if it keeps failing, "
           "check the board's power supply, or the flash chip (--flash_mode dio or dout may help)."
        << std::endl;
    // Thrown after the hint lines are printed.
    throw FatalError("MD5 of file does not match data in flash!");
}

}  // namespace esptool
