#include "flash_operations.h"

#include <zlib.h>
#include <QCryptographicHash>
#include <algorithm>

#include "flash_size.h"
#include "text_format.h"

namespace esptool {

namespace {

constexpr int block_attempts = 3;
constexpr double erase_seconds_per_megabyte = 30.0;
const char* const default_size_name = "4MB";

QByteArray deflate_level9(const QByteArray& data) {
    uLongf length = compressBound(static_cast<uLong>(data.size()));
    QByteArray compressed(static_cast<qsizetype>(length), Qt::Uninitialized);
    if (compress2(reinterpret_cast<Bytef*>(compressed.data()), &length,
                  reinterpret_cast<const Bytef*>(data.constData()), static_cast<uLong>(data.size()),
                  9) != Z_OK) {
        throw FatalError("Could not compress the image (zlib failed).");
    }
    compressed.truncate(static_cast<qsizetype>(length));
    return compressed;
}

// Counts what each compressed slice inflates to, for progress addresses
// and per-block time limits, the way esptool does.
class InflateCounter {
  public:
    InflateCounter() {
        if (inflateInit(&stream_) != Z_OK) {
            throw FatalError("Could not start zlib.");
        }
    }
    ~InflateCounter() { inflateEnd(&stream_); }
    InflateCounter(const InflateCounter&) = delete;
    InflateCounter& operator=(const InflateCounter&) = delete;

    std::uint64_t feed(const QByteArray& slice) {
        stream_.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(slice.constData()));
        stream_.avail_in = static_cast<uInt>(slice.size());
        std::uint64_t produced = 0;
        unsigned char scratch[64 * 1024];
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
    for (int attempt = 1; attempt < block_attempts; ++attempt) {
        if (completed_tolerating(recoverable_categories, send)) {
            return;
        }
    }
    send();  // the last try lets its failure go up
}

}  // namespace

void send_data_block(RomLoader& loader, const QByteArray& block, std::uint32_t sequence) {
    send_block([&] { loader.flash_data(block, sequence); });
}

void send_compressed_block(RomLoader& loader, const QByteArray& slice, std::uint32_t sequence,
                           std::uint64_t inflated_size) {
    send_block([&] { loader.flash_defl_data(slice, sequence, inflated_size); });
}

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

void erase_whole_flash(Session& session, std::ostream& out) {
    const ChipInfo& chip = session.chip();
    const SecurityState security = session.security_state();
    if (security.secure_boot || security.flash_encryption) {
        throw FatalError(
            "Active security features detected, erasing flash is disabled as a safety measure. "
            "Use --force to override, please use with caution, otherwise it may brick your "
            "device!",
            ErrorCategory::bad_input);
    }
    auto size = session.detected_flash_size();
    if (!size) {
        out << format("WARNING: Could not auto-detect Flash size (FlashID=0x%x), erasing %s.",
                      session.flash_jedec_id(), default_size_name)
            << std::endl;
        size = std::make_pair(*flash_size_bytes(default_size_name), std::string(default_size_name));
    }
    const std::uint32_t bytes = size->first;
    const double limit_seconds =
        std::max(3.0, erase_seconds_per_megabyte * static_cast<double>(bytes) / 1e6);
    out << "Erasing flash (this may take a while)..." << std::endl;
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

void write_region(Session& session, std::uint32_t address, const QByteArray& data, bool compress,
                  ProgressListener& progress, std::ostream& out) {
    const ChipInfo& chip = session.chip();
    RomLoader& loader = session.loader();
    const auto length = static_cast<std::uint32_t>(data.size());
    out << "Erasing flash..." << std::endl;

    QByteArray stream = data;
    std::uint32_t erase_size = length;
    if (compress) {
        stream = deflate_level9(data);
        out << format("Compressed %u bytes to %lld...", length,
                      static_cast<long long>(stream.size()))
            << std::endl;
        // The ROM wants the erase size in whole blocks.
        erase_size = (length + rom_block_size - 1) / rom_block_size * rom_block_size;
    } else if (chip.begin_over_erases) {
        erase_size = esp8266_erase_size(address, length);
    }
    const auto stream_length = static_cast<std::uint32_t>(stream.size());
    const std::uint32_t blocks = (stream_length + rom_block_size - 1) / rom_block_size;

    const auto erase_started = Clock::now();
    const FlashBegin begin = session.flash_begin_request(erase_size, blocks, address);
    if (compress) {
        loader.flash_defl_begin(begin);
    } else {
        loader.flash_begin(begin);
    }
    out << format("Took %.2fs to erase flash block", Seconds(Clock::now() - erase_started).count())
        << std::endl;

    const auto write_started = Clock::now();
    progress.started(address, blocks);
    InflateCounter inflated;
    std::uint64_t written = 0;
    for (std::uint32_t sequence = 0; sequence < blocks; ++sequence) {
        progress.advanced(sequence + 1, address + static_cast<std::uint32_t>(written));
        const qsizetype start = static_cast<qsizetype>(sequence) * rom_block_size;
        QByteArray block = stream.mid(start, rom_block_size);
        if (compress) {
            const std::uint64_t produced = inflated.feed(block);
            send_compressed_block(loader, block, sequence, produced);
            written += produced;
        } else {
            // The ROM wants every plain block full: pad the last with 0xFF.
            block.append(QByteArray(rom_block_size - block.size(), '\xFF'));
            send_data_block(loader, block, sequence);
            written += rom_block_size;
        }
    }
    progress.finished();
    const double seconds = Seconds(Clock::now() - write_started).count();
    std::string summary;
    if (compress) {
        summary = format("Wrote %u bytes (%u compressed) at 0x%08x in %.1f seconds", length,
                         stream_length, address, seconds);
        if (seconds > 0) {
            summary += format(" (effective %.1f kbit/s)", length / seconds * 8 / 1000);
        }
    } else {
        const std::uint32_t sent = blocks * rom_block_size;
        summary = format("Wrote %u bytes at 0x%08x in %.1f seconds", sent, address, seconds);
        if (seconds > 0) {
            summary += format(" (%.1f kbit/s)", sent / seconds * 8 / 1000);
        }
    }
    out << summary << "..." << std::endl;
}

void verify_region(Session& session, std::uint32_t address, const QByteArray& data,
                   std::ostream& out) {
    const auto length = static_cast<std::uint32_t>(data.size());
    const QByteArray expected = QCryptographicHash::hash(data, QCryptographicHash::Md5).toHex();
    const QByteArray actual = session.loader().spi_flash_md5(address, length);
    if (actual == expected) {
        out << "Hash of data verified." << std::endl;
        return;
    }
    const QByteArray erased =
        QCryptographicHash::hash(QByteArray(data.size(), '\xFF'), QCryptographicHash::Md5).toHex();
    out << "File  md5: " << expected.toStdString() << "\n"
        << "Flash md5: " << actual.toStdString() << "\n"
        << "MD5 of 0xFF is " << erased.toStdString() << "\n"
        << "Hint: the flash does not hold what was written. Write again; if it keeps failing, "
           "check the board's power supply, or the flash chip (--flash_mode dio or dout may help)."
        << std::endl;
    throw FatalError("MD5 of file does not match data in flash!");
}

}  // namespace esptool
