/*
 * Emulates the chip's serial ROM loader, one request packet at a time. handle checks the packet's
 * direction, length and opcode, then dispatches and returns reply frames plus side effects: a new
 * baud rate, modelled work time, leaving the loader, an entry point. Register reads and writes go
 * to guest RAM when ram_ maps the address, otherwise to a register map seeded from the chip
 * profile, guarded by the watchdog model and able to trigger SPI user commands. Downloads are a
 * begin, data, end sequence: begin resets the shared write state (mode_, sequence, block geometry,
 * inflater) and erases flash, data validates and writes each block plainly, through inflation or
 * into RAM, and end closes the session. flash_limit caps every flash range at the size set by
 * SPI_SET_PARAMS.
 */
#include "sim/rom_loader.h"

#include <QCryptographicHash>

#include <algorithm>
#include <array>
#include <cstring>

#include "sim/flash_timing.h"

namespace vchip {

namespace {

// The value field of each sync reply.
constexpr std::uint32_t kSyncValue = 0x20120707;
// A valid sync payload is these four bytes followed by 32 bytes of 0x55, 36 in all.
constexpr std::array<std::uint8_t, 4> kSyncHead = {0x07, 0x07, 0x12, 0x20};
constexpr std::size_t kSyncLength = 36;
// Data payload header: length, sequence and two further words, then the block bytes.
constexpr std::size_t kDataHeader = 16;
constexpr std::uint32_t kSector = 0x1000;
// Read-slow replies are always this long, padded with 0xFF.
constexpr std::size_t kReadSlowBytes = 64;

std::uint32_t read_le32(const std::uint8_t* bytes) {
    return bytes[0] | (bytes[1] << 8) | (bytes[2] << 16) | (std::uint32_t{bytes[3]} << 24);
}

void append_le32(Bytes& out, std::uint32_t value) {
    for (int i = 0; i < 4; ++i)
        out.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
}

// XOR of the bytes seeded with 0xEF: for {0x01, 0x02}, 0xEF ^ 0x01 = 0xEE, ^ 0x02 = 0xEC.
std::uint8_t data_checksum(const std::uint8_t* bytes, std::size_t length) {
    std::uint8_t sum = 0xEF;
    for (std::size_t i = 0; i < length; ++i)
        sum ^= bytes[i];
    return sum;
}

}  // namespace

// Reads the index-th little-endian word of the payload; callers check the payload length first.
std::uint32_t RomLoader::Request::word(std::size_t index) const {
    return read_le32(data.data() + 4 * index);
}

RomLoader::RomLoader(const ChipProfile& chip, FlashMemory& flash, GuestMemory* ram,
                     LoaderSettings settings)
    : chip_(chip),
      flash_(flash),
      ram_(ram),
      settings_(settings),
      registers_(chip.registers),
      spi_(chip.spi, flash, settings.model_timing),
      watchdogs_(chip.watchdog) {
    // Sets the divider for 115200 baud, the rate the loader starts at.
    set_line_rate(115200);
    if (chip.console_address != 0) {
        // A console with no number in the profile stores 0.
        const auto number = settings.console == Console::kUsbSerialJtag ? chip.usb_jtag_console
                            : settings.console == Console::kUsbOtg      ? chip.usb_otg_console
                                                                        : std::nullopt;
        registers_[chip.console_address] = number.value_or(0);
        // On the RISC-V chips the variable lives in the ROM's RAM.
        if (ram_) {
            if (const auto index = ram_->index_of(chip.console_address, 4))
                ram_->write32(*index, number.value_or(0));
        }
    }
    // With the USB-Serial/JTAG console the watchdog starts running unfed and must be fed before
    // the timeout.
    if (settings.console == Console::kUsbSerialJtag)
        watchdogs_.start_unfed(registers_, std::chrono::steady_clock::now(),
                               settings.watchdog_timeout);
}

void RomLoader::set_line_rate(std::uint32_t baud) {
    if (chip_.uart_clkdiv_register && baud > 0) {
        // Rounded divider: with a hypothetical clock of 40000000 Hz at 115200 baud, (40000000 +
        // 57600) / 115200 = 347; baud 0 leaves the divider unchanged.
        registers_[*chip_.uart_clkdiv_register] = (chip_.uart_clock_hz + baud / 2) / baud;
    }
}

RomLoader::~RomLoader() {
    if (inflater_)
        inflateEnd(inflater_.get());
}

bool RomLoader::supported(std::uint8_t opcode) const {
    // Secure download mode refusal is checked first, so it covers every opcode it names.
    if (settings_.security.secure_download_mode && refused_in_secure_download_mode(opcode))
        return false;
    switch (opcode) {
        case op::kFlashBegin:
        case op::kFlashData:
        case op::kFlashEnd:
        case op::kMemBegin:
        case op::kMemEnd:
        case op::kMemData:
        case op::kSync:
        case op::kWriteReg:
        case op::kReadReg:
            return true;
        case op::kSpiSetParams:
        case op::kSpiAttach:
        case op::kReadFlashSlow:
        case op::kChangeBaudrate:
        case op::kFlashDeflBegin:
        case op::kFlashDeflData:
        case op::kFlashDeflEnd:
        case op::kSpiFlashMd5:
            // These depend on the ROM flag in the chip profile.
            return !chip_.esp8266_rom;
        case op::kGetSecurityInfo:
            return chip_.has_security_info;
        default:
            return false;
    }
}

// Frame: 0x01, opcode, 16-bit length, 32-bit value, result, status, error, zero padding; length
// counts result plus status bytes, so an empty result with 4 status bytes gives length 4.
Bytes RomLoader::reply(std::uint8_t opcode, std::uint32_t value, const Bytes& result,
                       std::uint8_t error) const {
    Bytes packet = {0x01, opcode};
    const std::size_t length = result.size() + static_cast<std::size_t>(chip_.status_bytes());
    packet.push_back(static_cast<std::uint8_t>(length));
    packet.push_back(static_cast<std::uint8_t>(length >> 8));
    append_le32(packet, value);
    packet.insert(packet.end(), result.begin(), result.end());
    packet.push_back(error == 0 ? 0 : 1);
    packet.push_back(error);
    for (int i = 2; i < chip_.status_bytes(); ++i)
        packet.push_back(0);
    return packet;
}

void RomLoader::ok(LoaderResponse& response, const Request& request, const Bytes& result,
                   std::uint32_t value) const {
    response.frames.push_back(reply(request.opcode, value, result, 0));
}

void RomLoader::fail(LoaderResponse& response, const Request& request, std::uint8_t error) const {
    response.frames.push_back(reply(request.opcode, 0, {}, error));
}

LoaderResponse RomLoader::handle(const Bytes& packet) {
    LoaderResponse response;
    // Too short for a header, or a frame travelling the other way: noise.
    if (packet.size() < 8 || packet[0] != 0x00)
        return response;

    Request request;
    request.opcode = packet[1];
    // Bytes 4 to 7 hold the checksum, which only the data commands check.
    request.checksum = read_le32(packet.data() + 4);
    request.data.assign(packet.begin() + 8, packet.end());
    const std::size_t declared = packet[2] | (packet[3] << 8);

    // Unsupported opcodes are refused before the declared length is compared.
    if (!supported(request.opcode)) {
        fail(response, request, rom_error::kInvalidFormat);
        return response;
    }
    if (declared != request.data.size()) {
        fail(response, request, rom_error::kInvalidFormat);
        return response;
    }

    // Returns false after already queuing the error reply, so callers only skip their handler.
    const auto expect_length = [&](std::size_t length) {
        if (request.data.size() == length)
            return true;
        fail(response, request, rom_error::kInvalidFormat);
        return false;
    };

    switch (request.opcode) {
        case op::kSync:
            sync(response, request);
            break;
        case op::kReadReg:
            if (expect_length(4))
                read_reg(response, request);
            break;
        case op::kWriteReg:
            if (expect_length(16))
                write_reg(response, request);
            break;
        case op::kSpiSetParams:
            if (expect_length(24)) {
                // The second word is the flash size; zero is refused, any other value caps later
                // flash ranges.
                if (request.word(1) == 0) {
                    fail(response, request, rom_error::kInvalidParameter);
                } else {
                    configured_flash_size_ = request.word(1);
                    ok(response, request);
                }
            }
            break;
        case op::kSpiAttach:
            if (expect_length(8))
                ok(response, request);
            break;
        case op::kChangeBaudrate:
            if (expect_length(8)) {
                std::uint32_t baud = request.word(0);
                if (baud == 0) {
                    fail(response, request, rom_error::kInvalidParameter);
                    break;
                }
                // A ROM that assumes the wrong clock sets a divider that
                // scales the real rate.
                if (chip_.rom_baud_clock_hz != 0) {
                    const std::uint64_t assumed = chip_.rom_baud_clock_hz;
                    baud = static_cast<std::uint32_t>(
                        (std::uint64_t{baud} * chip_.uart_clock_hz + assumed / 2) / assumed);
                }
                // The reply is queued before new_baud is set, and the divider is updated to the
                // adjusted rate.
                ok(response, request);
                response.new_baud = baud;
                set_line_rate(baud);
            }
            break;
        case op::kFlashBegin:
        case op::kFlashDeflBegin:
        case op::kMemBegin:
            begin(response, request);
            break;
        case op::kFlashData:
        case op::kFlashDeflData:
        case op::kMemData:
            data(response, request);
            break;
        case op::kFlashEnd:
        case op::kFlashDeflEnd:
        case op::kMemEnd:
            end(response, request);
            break;
        case op::kSpiFlashMd5:
            if (expect_length(16))
                md5(response, request);
            break;
        case op::kReadFlashSlow:
            if (expect_length(8))
                read_flash_slow(response, request);
            break;
        case op::kGetSecurityInfo:
            if (expect_length(0))
                security_info(response, request);
            break;
        default:
            fail(response, request, rom_error::kInvalidFormat);
            break;
    }
    return response;
}

// A good sync is answered eight times; a bad one not at all.
void RomLoader::sync(LoaderResponse& response, const Request& request) {
    // A wrong pattern is what a line at the wrong baud looks like: the
    // ROM's autobaud does not lock and nothing is answered.
    if (request.data.size() != kSyncLength ||
        !std::equal(kSyncHead.begin(), kSyncHead.end(), request.data.begin()) ||
        !std::all_of(request.data.begin() + 4, request.data.end(),
                     [](std::uint8_t byte) { return byte == 0x55; })) {
        return;
    }
    for (int i = 0; i < 8; ++i)
        ok(response, request, {}, kSyncValue);
}

// RAM is read before the register map; an unknown register reads as 0.
void RomLoader::read_reg(LoaderResponse& response, const Request& request) {
    if (ram_) {
        if (const auto index = ram_->index_of(request.word(0), 4)) {
            ok(response, request, {}, ram_->read32(*index));
            return;
        }
    }
    const auto found = registers_.find(request.word(0));
    ok(response, request, {}, found == registers_.end() ? 0 : found->second);
}

void RomLoader::write_reg(LoaderResponse& response, const Request& request) {
    const std::uint32_t address = request.word(0);
    const std::uint32_t mask = request.word(2);
    if (ram_) {
        if (const auto index = ram_->index_of(address, 4)) {
            // Masked write: old 0xFF00, value 0x0012, mask 0x00FF gives 0xFF12.
            ram_->write32(*index, (ram_->read32(*index) & ~mask) | (request.word(1) & mask));
            ok(response, request);
            return;
        }
    }
    if (!watchdogs_.accepts_write(registers_, address)) {
        // Write protection drops the write; the ROM answers all the same.
        ok(response, request);
        return;
    }
    std::uint32_t& cell = registers_[address];
    cell = (cell & ~mask) | (request.word(1) & mask);
    // The fourth word is a delay in microseconds, counted as work only when timing is modelled.
    if (settings_.model_timing)
        response.work += std::chrono::microseconds(request.word(3));
    // Setting bit 18 of an SPI command register runs the user command after the new value is
    // stored, so the command sees it.
    if (spi_.is_command_register(address) && (cell & (1u << 18))) {
        spi_.run_user_command(registers_);
    }
    // The watchdog model sees every accepted register write, after it is stored.
    watchdogs_.written(registers_, address, std::chrono::steady_clock::now());
    ok(response, request);
}

std::size_t RomLoader::flash_limit() const {
    if (configured_flash_size_)
        return std::min<std::size_t>(*configured_flash_size_, flash_.size());
    return flash_.size();
}

void RomLoader::erase_for_begin(std::uint32_t offset, std::uint32_t size,
                                LoaderResponse& response) {
    if (size == 0)
        return;
    // Sector rounding: offset 0x1800 size 0x1000 gives start 0x1000 and end 0x3000, two sectors.
    std::uint32_t start = offset / kSector * kSector;
    std::uint64_t end = (std::uint64_t{offset} + size + kSector - 1) / kSector * kSector;
    if (chip_.esp8266_rom) {
        // This ROM's erase routine erases the sectors up to the next 64 KiB
        // boundary twice over; clients send a shrunken size to make up for it.
        const std::uint32_t sectors = (size + kSector - 1) / kSector;
        // Sectors left before the next 16-sector boundary; example: start sector 14 gives head 2,
        // so 3 sectors erase 5, while from sector 0, 4 sectors erase 8.
        const std::uint32_t head = 16 - (start / kSector) % 16;
        const std::uint32_t erased = sectors < head ? 2 * sectors : sectors + head;
        end = std::uint64_t{start} + std::uint64_t{erased} * kSector;
    }
    // The range is clipped to the flash, and an empty range erases nothing.
    end = std::min<std::uint64_t>(end, flash_.size());
    if (start >= end)
        return;
    flash_.erase(start, static_cast<std::uint32_t>(end - start));
    if (settings_.model_timing) {
        response.work += flash_timing::erase_time(start, static_cast<std::uint32_t>(end));
    }
}

void RomLoader::begin(LoaderResponse& response, const Request& request) {
    const bool memory = request.opcode == op::kMemBegin;
    // Flash begins carry a fifth word when the profile says so; memory begins never do.
    const std::size_t length = !memory && chip_.begin_takes_encrypt_word ? 20 : 16;
    if (request.data.size() != length) {
        fail(response, request, rom_error::kInvalidFormat);
        return;
    }
    const std::uint32_t size = request.word(0);
    const std::uint32_t blocks = request.word(1);
    const std::uint32_t block_size = request.word(2);
    const std::uint32_t offset = request.word(3);
    if (length == 20 && request.word(4) != 0) {
        // Encrypted writes need keys this chip does not have.
        fail(response, request, rom_error::kInvalidParameter);
        return;
    }
    // Announcing blocks of size zero is refused.
    if (blocks > 0 && block_size == 0) {
        fail(response, request, rom_error::kInvalidParameter);
        return;
    }

    // Any earlier deflate stream is ended and the session state reset before the memory or flash
    // checks, so a begin that fails afterwards leaves mode_ at kNone.
    if (inflater_) {
        inflateEnd(inflater_.get());
        inflater_.reset();
    }
    mode_ = WriteMode::kNone;
    next_sequence_ = 0;
    block_count_ = blocks;
    block_size_ = block_size;
    corrupted_this_write_ = false;
    if (memory) {
        // The start address is checked before the whole span, so each failure gets its own error
        // code.
        if (ram_ && size > 0 && !ram_->index_of(offset, 1)) {
            fail(response, request, rom_error::kRamAddress);
            return;
        }
        if (ram_ && !ram_->index_of(offset, size)) {
            fail(response, request, rom_error::kRamSize);
            return;
        }
        mode_ = WriteMode::kMemory;
        ram_address_ = offset;
        ram_size_ = size;
        write_offset_ = 0;
        ok(response, request);
        return;
    }

    // 64-bit sum so an offset near 4 GiB cannot wrap past the limit.
    if (std::uint64_t{offset} + size > flash_limit()) {
        fail(response, request, rom_error::kInvalidParameter);
        return;
    }
    erase_for_begin(offset, size, response);
    flash_.write_back();

    write_offset_ = offset;
    if (request.opcode == op::kFlashDeflBegin) {
        mode_ = WriteMode::kDeflate;
        // A deflate session is bounded by the uncompressed size; a plain one by blocks × block
        // size, e.g. offset 0x10000 with 3 blocks of 0x400 gives 0x10C00, capped at flash_limit.
        write_end_ = offset + size;
        inflater_ = std::make_unique<z_stream>();
        std::memset(inflater_.get(), 0, sizeof(z_stream));
        inflateInit(inflater_.get());
        inflate_finished_ = false;
    } else {
        mode_ = WriteMode::kPlain;
        const std::uint64_t announced = std::uint64_t{offset} + std::uint64_t{blocks} * block_size;
        write_end_ = static_cast<std::uint32_t>(std::min<std::uint64_t>(announced, flash_limit()));
    }
    ok(response, request);
}

void RomLoader::data(LoaderResponse& response, const Request& request) {
    const WriteMode wanted = request.opcode == op::kFlashData       ? WriteMode::kPlain
                             : request.opcode == op::kFlashDeflData ? WriteMode::kDeflate
                                                                    : WriteMode::kMemory;
    if (request.data.size() < kDataHeader) {
        fail(response, request, rom_error::kInvalidFormat);
        return;
    }
    const std::uint32_t length = request.word(0);
    const std::uint32_t sequence = request.word(1);
    // The first word must equal the number of block bytes after the 16-byte header.
    if (length != request.data.size() - kDataHeader) {
        fail(response, request, rom_error::kInvalidFormat);
        return;
    }
    const std::uint8_t* bytes = request.data.data() + kDataHeader;
    // Only the low byte of the header checksum field is compared.
    if (data_checksum(bytes, length) != (request.checksum & 0xFF)) {
        fail(response, request, rom_error::kChecksum);
        return;
    }
    // A block for another kind of session, such as FLASH_DATA after MEM_BEGIN, is refused.
    if (mode_ != wanted) {
        fail(response, request, rom_error::kInvalidParameter);
        return;
    }
    // A repeat of the block just taken is a host retry after a lost reply:
    // acknowledge it again without writing twice.
    if (next_sequence_ > 0 && sequence == next_sequence_ - 1) {
        ok(response, request);
        return;
    }
    // Blocks must arrive in order, within the announced count and no larger than the block size;
    // the last may be shorter.
    if (sequence != next_sequence_ || sequence >= block_count_ || length > block_size_) {
        fail(response, request, rom_error::kInvalidParameter);
        return;
    }

    std::uint8_t error = 0;
    if (mode_ == WriteMode::kPlain) {
        error = write_block(bytes, length, response);
    } else if (mode_ == WriteMode::kDeflate) {
        error = inflate_block(Bytes(bytes, bytes + length), response);
    } else if (ram_) {
        if (std::uint64_t{write_offset_} + length > ram_size_) {
            error = rom_error::kRamSize;
        } else {
            const std::uint32_t at = ram_address_ + write_offset_;
            for (const AddressRange& range : chip_.rom_owned_ram) {
                // Writing over ROM-owned RAM ends the loader with no reply and no sequence
                // advance.
                if (range.overlaps(at, length)) {
                    // The block lands on the loader's own buffers or stack:
                    // it never gets to answer.
                    response.leaves_loader = true;
                    return;
                }
            }
            const auto index = ram_->index_of(at, length);
            // begin checked the whole [ram_address_, ram_address_ + ram_size_) range, so this
            // index is present.
            std::copy(bytes, bytes + length, ram_->at(*index));
            write_offset_ += length;
        }
    }
    // Runs after every block, whether or not it failed.
    flash_.write_back();
    if (error != 0) {
        fail(response, request, error);
        return;
    }
    // The sequence only advances on success, so a failed block can be resent under the same
    // number.
    ++next_sequence_;
    ok(response, request);
}

std::uint8_t RomLoader::write_block(const std::uint8_t* bytes, std::size_t length,
                                    LoaderResponse& response) {
    // Blocks past write_end_ are refused before anything is programmed.
    if (std::uint64_t{write_offset_} + length > write_end_)
        return rom_error::kInvalidParameter;
    const std::uint32_t at = write_offset_;
    const bool matches = flash_.program(at, bytes, length);
    if (settings_.model_timing)
        response.work += flash_timing::program_time(at, length);
    // The offset advances even when verification fails.
    write_offset_ += static_cast<std::uint32_t>(length);
    if (!matches)
        return rom_error::kFlashWrite;
    // At most one byte per session is damaged, the first byte of the first block written, bit 0
    // flipped after the read-back check passed.
    if (settings_.corrupt_written_byte && !corrupted_this_write_ && length > 0) {
        // Damage the part after the ROM's read-back check, as a weak cell would.
        flash_.flip_bits(at, 0x01);
        corrupted_this_write_ = true;
    }
    return 0;
}

// Inflates one compressed block in 16 KiB chunks, passing each chunk to write_block so the same
// bounds and verification apply.
std::uint8_t RomLoader::inflate_block(const Bytes& compressed, LoaderResponse& response) {
    if (inflate_finished_)
        return 0;  // trailing bytes after the stream end are ignored
    z_stream& stream = *inflater_;
    stream.next_in = const_cast<Bytef*>(compressed.data());
    stream.avail_in = static_cast<uInt>(compressed.size());
    std::array<std::uint8_t, 16384> out;
    while (true) {
        stream.next_out = out.data();
        stream.avail_out = static_cast<uInt>(out.size());
        const int status = inflate(&stream, Z_NO_FLUSH);
        const std::size_t produced = out.size() - stream.avail_out;
        if (produced > 0) {
            const std::uint8_t error = write_block(out.data(), produced, response);
            if (error != 0)
                return error;
        }
        if (status == Z_STREAM_END) {
            inflate_finished_ = true;
            return 0;
        }
        if (status == Z_DATA_ERROR) {
            const bool adler = stream.msg && std::strcmp(stream.msg, "incorrect data check") == 0;
            return adler ? rom_error::kInflateAdler : rom_error::kInflate;
        }
        if (status != Z_OK && status != Z_BUF_ERROR)
            return rom_error::kInflate;
        // Input used up with room still in the buffer means the block is done; a full buffer loops
        // for more output.
        if (stream.avail_in == 0 && stream.avail_out != 0)
            return 0;
        if (status == Z_BUF_ERROR && stream.avail_in == 0)
            return 0;
    }
}

void RomLoader::end(LoaderResponse& response, const Request& request) {
    const bool memory = request.opcode == op::kMemEnd;
    // MEM_END carries two words, the flash ends one.
    if (!(memory ? request.data.size() == 8 : request.data.size() == 4)) {
        fail(response, request, rom_error::kInvalidFormat);
        return;
    }
    flash_.write_back();
    // The reply is queued before the session state is cleared.
    ok(response, request);
    if (inflater_) {
        inflateEnd(inflater_.get());
        inflater_.reset();
    }
    mode_ = WriteMode::kNone;
    // FLASH_END reboots or runs the app, MEM_END(0, entry) jumps to the
    // uploaded code: either way the loader stops listening. MEM_END(1, ..)
    // stays.
    response.leaves_loader = !(memory && request.word(0) != 0);
    // Only a MEM_END whose first word is 0 supplies an entry point, its second word.
    if (memory && request.word(0) == 0)
        response.entry = request.word(1);
}

void RomLoader::md5(LoaderResponse& response, const Request& request) {
    const std::uint32_t address = request.word(0);
    const std::uint32_t size = request.word(1);
    // The range must exist in the flash and also lie within flash_limit.
    if (!flash_.contains(address, size) || std::uint64_t{address} + size > flash_limit()) {
        fail(response, request, rom_error::kInvalidParameter);
        return;
    }
    const Bytes content = flash_.read(address, size);
    const QByteArray digest =
        QCryptographicHash::hash(QByteArrayView(reinterpret_cast<const char*>(content.data()),
                                                static_cast<qsizetype>(content.size())),
                                 QCryptographicHash::Md5);
    // The reply carries 32 hex characters, not the 16 raw digest bytes.
    const QByteArray hex = digest.toHex();  // lowercase, as the ROM sends it
    if (settings_.model_timing)
        response.work += flash_timing::read_time(size);
    ok(response, request, Bytes(hex.begin(), hex.end()));
}

void RomLoader::read_flash_slow(LoaderResponse& response, const Request& request) {
    const std::uint32_t address = request.word(0);
    const std::uint32_t length = request.word(1);
    // Reads longer than 64 bytes are refused; shorter ones are padded to 64 with 0xFF.
    if (length > kReadSlowBytes || !flash_.contains(address, length)) {
        fail(response, request, rom_error::kInvalidParameter);
        return;
    }
    Bytes result = flash_.read(address, length);
    result.resize(kReadSlowBytes, 0xFF);
    ok(response, request, result);
}

void RomLoader::security_info(LoaderResponse& response, const Request& request) {
    Bytes result;
    // Flags word, crypt count byte, seven zero bytes, then the chip id and API version when the
    // profile has an id: 12 or 20 bytes in all.
    append_le32(result, security_info_flags(settings_.security));
    result.push_back(security_info_crypt_count(settings_.security));
    for (int key = 0; key < 7; ++key)
        result.push_back(0);
    if (chip_.security_chip_id) {
        append_le32(result, *chip_.security_chip_id);
        append_le32(result, chip_.security_api_version);
    }
    ok(response, request, result);
}

}  // namespace vchip
