/*
 * Uploads the RAM stub through the ROM loader and then speaks its protocol. start_stub patches the
 * console word into a copy of the data section, writes the text and data sections to RAM in blocks
 * and waits for the stub's greeting. StubLoader overrides the ROM requests whose parameters or
 * replies differ and adds erase and read requests, all going through RomLoader's run(), send() and
 * read_frame().
 */
#include "esptool/loader/stub_loader.h"

#include <QCryptographicHash>

#include "esptool/base/text_format.h"

namespace esptool {

namespace {

constexpr Seconds greeting_limit{1.0};
constexpr Seconds chip_erase_limit{120.0};
constexpr std::uint32_t read_packet_size = 0x1000;
constexpr std::uint32_t read_window = 64;
static_assert(read_packet_size <= STUB_BLOCK_SIZE, "the stub sends frames of at most a block");
constexpr qsizetype md5_length = 16;

}  // namespace

std::optional<std::string> start_stub(RomLoader& rom, const StubImage& image,
                                      std::uint32_t console) {
    QByteArray data(reinterpret_cast<const char*>(image.data),
                    static_cast<qsizetype>(image.data_size));
    // The image's own bytes stay untouched; only this copy gets the console value at
    // console_offset.
    const QByteArray console_word = words({console});
    data.replace(image.console_offset, console_word.size(), console_word);
    const QByteArray text(reinterpret_cast<const char*>(image.text),
                          static_cast<qsizetype>(image.text_size));
    const std::pair<std::uint32_t, const QByteArray*> sections[] = {{image.text_address, &text},
                                                                    {image.data_address, &data}};
    for (const auto& [address, bytes] : sections) {
        const auto size = static_cast<std::uint32_t>(bytes->size());
        // The count rounds up: a section two and a half blocks long takes three MEM_DATA requests,
        // and the last one is shorter because mid() stops at the end of the section.
        const std::uint32_t blocks = (size + ram_block_size - 1) / ram_block_size;
        rom.mem_begin(size, blocks, ram_block_size, address);
        for (std::uint32_t sequence = 0; sequence < blocks; ++sequence) {
            rom.mem_data(
                bytes->mid(static_cast<qsizetype>(sequence) * ram_block_size, ram_block_size),
                sequence);
        }
    }
    if (!rom.run_uploaded(image.entry, greeting_limit)) {
        return format("no greeting within %.0f s", greeting_limit.count());
    }
    return std::nullopt;
}

// accept_raw_frames is on for the whole life of the object, because read_flash takes data and
// digest frames that are not replies to a request.
StubLoader::StubLoader(SerialPort& port, std::ostream* trace) : RomLoader(port, trace) {
    accept_raw_frames(true);
}

void StubLoader::flash_begin(const FlashBegin& request) {
    // Exactly four words (no encryption word); the stub erases while it
    // writes, so BEGIN answers at once.
    run({opcode::flash_begin, "enter Flash download mode",
         words({request.erase_size, request.blocks, request.block_size, request.offset})});
}

void StubLoader::flash_defl_begin(const FlashBegin& request) {
    run({opcode::flash_defl_begin, "enter compressed flash mode",
         words({request.erase_size, request.blocks, request.block_size, request.offset})});
}

// The stub's result is 16 raw digest bytes, returned as 32 hex characters; the time limit grows
// with the size hashed.
QByteArray StubLoader::spi_flash_md5(std::uint32_t address, std::uint32_t size) {
    const Response reply =
        run({opcode::spi_flash_md5, "calculate md5sum", words({address, size, 0, 0}), 0,
             time_limit_for(size, md5_seconds_per_megabyte), md5_length});
    return reply.data.toHex();
}

void StubLoader::spi_attach(std::uint32_t pins) {
    run({opcode::spi_attach, "configure SPI flash pins", words({pins})});
}

// The stub's baud change is told the rate the line runs at now, and that rate is taken from the
// port itself.
std::uint32_t StubLoader::baud_change_old_rate() {
    return port().baud();
}

void StubLoader::erase_flash() {
    // The limit is a fixed 120 s, whatever the size of the flash.
    run({opcode::erase_flash, "erase flash", {}, 0, chip_erase_limit});
}

void StubLoader::erase_region(std::uint32_t offset, std::uint32_t size) {
    run({opcode::erase_region, "erase region", words({offset, size}), 0,
         time_limit_for(size, erase_seconds_per_megabyte)});
}

void StubLoader::erase_later(std::uint32_t offset, std::uint32_t size) {
    run({opcode::erase_later, "queue an erase", words({offset, size})});
}

void StubLoader::finish_erasing(std::uint64_t bytes) {
    // The same request with offset and size zero is the wait; its time limit scales with `bytes`.
    run({opcode::erase_later, "finish erasing", words({0, 0}), 0,
         time_limit_for(bytes, erase_seconds_per_megabyte)});
}

QByteArray StubLoader::read_flash(std::uint32_t offset, std::uint32_t length,
                                  const std::function<void(std::uint32_t)>& progress) {
    // Asks for packets of read_packet_size bytes and a window of read_window.
    run({opcode::read_flash, "read flash", words({offset, length, read_packet_size, read_window})});
    QByteArray data;
    data.reserve(length);
    while (static_cast<std::uint32_t>(data.size()) < length) {
        // Each frame gets 3 s from the moment the wait for it begins; a longer gap ends the read
        // with no_reply.
        const auto frame = read_frame(Clock::now() + std::chrono::seconds(3));
        if (!frame) {
            throw FatalError(format("The chip stopped sending flash data after %lld of %u bytes",
                                    static_cast<long long>(data.size()), length),
                             ErrorCategory::no_reply);
        }
        data.append(*frame);
        if (static_cast<std::uint32_t>(data.size()) > length) {
            throw FatalError("Read more than expected");
        }
        // The acknowledgement is the running total. Reading 10000 bytes in full 4096-byte packets
        // acknowledges 4096, then 8192, then 10000.
        send(words({static_cast<std::uint32_t>(data.size())}));  // acknowledge
        if (progress) {
            progress(static_cast<std::uint32_t>(data.size()));
        }
    }
    // After the data the stub sends a 16-byte MD5 of what it sent. A missing frame, a frame of the
    // wrong size, or a digest that differs from the one computed here throws FatalError.
    const auto digest = read_frame(Clock::now() + std::chrono::seconds(3));
    if (!digest || digest->size() != md5_length) {
        throw FatalError("Expected digest, got: " +
                         (digest ? digest->toHex().toStdString() : std::string("nothing")));
    }
    if (QCryptographicHash::hash(data, QCryptographicHash::Md5) != *digest) {
        throw FatalError(
            "Digest mismatch: expected " + digest->toHex().toStdString() + ", got " +
            QCryptographicHash::hash(data, QCryptographicHash::Md5).toHex().toStdString());
    }
    return data;
}

}  // namespace esptool
