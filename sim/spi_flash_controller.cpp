/*
 * Models a SPI flash part behind the chip's SPI controller registers. The host writes command,
 * address and data into a RegisterMap, and the controller runs either the built-in CMD bits or a
 * user command. Both paths act on FlashMemory and write any result back into W0..W15 or the status
 * register. A write-enable latch gates program, erase and status writes, and each of those clears
 * it. With model_timing, erase and program set a busy deadline and add to modelled_work_; while
 * the part is busy it answers only status reads. The JEDEC and device ids come from a capacity
 * code derived from the flash size.
 */
#include "sim/spi_flash_controller.h"

#include <algorithm>
#include <array>
#include <bit>

#include "sim/flash_timing.h"

namespace vchip {

namespace {

// Bits of the USR register that turn on the command, address, MISO and MOSI phases. kCmdUser is
// the CMD bit that starts a user command, and it is cleared when the command is done.
constexpr std::uint32_t kUsrCommand = 1u << 31;
constexpr std::uint32_t kUsrAddress = 1u << 30;
constexpr std::uint32_t kUsrMiso = 1u << 28;
constexpr std::uint32_t kUsrMosi = 1u << 27;
constexpr std::uint32_t kCmdUser = 1u << 18;
constexpr std::size_t kDataRegisterBytes = 64;  // W0..W15
// The built-in commands, one CMD bit each.
constexpr std::uint32_t kCmdRead = 1u << 31;
constexpr std::uint32_t kCmdWren = 1u << 30;
constexpr std::uint32_t kCmdWrdi = 1u << 29;
constexpr std::uint32_t kCmdRdid = 1u << 28;
constexpr std::uint32_t kCmdRdsr = 1u << 27;
constexpr std::uint32_t kCmdWrsr = 1u << 26;
constexpr std::uint32_t kCmdPp = 1u << 25;
constexpr std::uint32_t kCmdSe = 1u << 24;
constexpr std::uint32_t kCmdBe = 1u << 23;
constexpr std::uint32_t kCmdCe = 1u << 22;
// This bit shares its value with kCmdCe but is tested in the CTRL register, not CMD.
constexpr std::uint32_t kCtrlWrsr2b = 1u << 22;

constexpr std::uint8_t kManufacturerWinbond = 0xEF;
constexpr std::uint8_t kMemoryTypeSpi = 0x40;

// Start of a W25Q32-like SFDP table; everything else reads 0xFF. Byte 0x10
// is not 0x20, so an XMC check sees a non-XMC part.
constexpr std::array<std::uint8_t, 16> kSfdpHeader = {
    'S', 'F', 'D', 'P', 0x05, 0x01, 0x00, 0xFF, 0x00, 0x05, 0x01, 0x10, 0x80, 0x00, 0x00, 0xFF};

}  // namespace

// For a power-of-two size the capacity code is log2 of the size; 4 MiB is 2^22, which gives 22
// (0x16). Other sizes round down.
SpiFlashController::SpiFlashController(const SpiRegisters& layout, FlashMemory& flash,
                                       bool model_timing)
    : layout_(layout),
      flash_(flash),
      model_timing_(model_timing),
      capacity_code_(static_cast<std::uint8_t>(std::bit_width(flash.size()) - 1)) {}

std::uint32_t SpiFlashController::jedec_id() const {
    // For 4 MiB: 0xEF | 0x40 << 8 | 0x16 << 16 = 0x1640EF.
    return kManufacturerWinbond | (kMemoryTypeSpi << 8) | (std::uint32_t{capacity_code_} << 16);
}

std::uint32_t SpiFlashController::reg(const RegisterMap& registers, std::uint32_t offset) const {
    const auto found = registers.find(layout_.base + offset);
    // A register the host never wrote reads as 0.
    return found == registers.end() ? 0 : found->second;
}

bool SpiFlashController::busy() const {
    return std::chrono::steady_clock::now() < busy_until_;
}

void SpiFlashController::start_busy(std::chrono::microseconds duration) {
    // Without timing, busy_until_ and modelled_work_ are never moved, so operations complete at
    // once.
    if (model_timing_) {
        busy_until_ = std::chrono::steady_clock::now() + duration;
        modelled_work_ += duration;
    }
}

std::uint8_t SpiFlashController::status_register_1() const {
    // WEL (bit 1) and WIP (bit 0) come from live state, not from the stored byte. With status_[0]
    // = 0x03, the latch clear and the part idle, this returns 0x00.
    std::uint8_t value = status_[0] & 0xFC;
    if (write_enabled_)
        value |= 0x02;
    if (busy())
        value |= 0x01;
    return value;
}

// The part ignores address bits above its size: an address past the end
// lands near the start, as on a real board.
void SpiFlashController::erase(std::uint32_t offset, std::uint32_t length) {
    // The start wraps to the part's size, then aligns down to the erase size. At 0x401234 on 4 MiB
    // with 0x1000 this erases 0x1000..0x1FFF. erase() does not check the latch; its callers do.
    const std::uint32_t start =
        static_cast<std::uint32_t>(offset % flash_.size()) / length * length;
    flash_.erase(start, length);
    start_busy(flash_timing::erase_time(start, start + length));
}

void SpiFlashController::erase_chip() {
    // Without a write enable the erase is silently ignored.
    if (!write_enabled_)
        return;
    flash_.erase(0, static_cast<std::uint32_t>(flash_.size()));
    start_busy(flash_timing::erase_time(0, static_cast<std::uint32_t>(flash_.size())));
    write_enabled_ = false;
}

// Wraps inside the 256-byte page, and past the end to the start, as the
// part does.
void SpiFlashController::page_program(std::uint32_t address, const std::uint8_t* bytes,
                                      std::size_t length) {
    if (!write_enabled_)
        return;
    address = static_cast<std::uint32_t>(address % flash_.size());
    for (std::size_t i = 0; i < length; ++i) {
        // Bytes past the page end wrap to its start. From 0x1F0, byte 16 lands at 0x100, not
        // 0x200.
        const std::uint32_t at = (address & ~0xFFu) | ((address + i) & 0xFFu);
        flash_.program(at, &bytes[i], 1);
    }
    // A partial page takes its share of a whole page's time.
    start_busy(std::max(
        flash_timing::kMinimumProgram,
        flash_timing::kPageProgram * static_cast<std::int64_t>(length) / flash_timing::kPage));
    write_enabled_ = false;
}

void SpiFlashController::run_builtin_command(RegisterMap& registers, std::uint32_t command) {
    const std::uint32_t addr = reg(registers, layout_.addr);
    // ADDR packs the address in bits 23..0 and a byte count in bits 31..24, capped at 64. For
    // example, 0x20001000 means 32 bytes at 0x1000.
    const std::uint32_t address = addr & 0xFFFFFF;
    // Page program and read carry their length in ADDR[31:24].
    const std::size_t length = std::min<std::size_t>(kDataRegisterBytes, addr >> 24);
    // Byte i lives in the W register at byte offset i & ~3, so bytes 4..7 share W1. The map entry
    // is created if absent.
    const auto data_word = [&](std::size_t i) -> std::uint32_t& {
        return registers[layout_.base + layout_.w0 + static_cast<std::uint32_t>(i & ~3u)];
    };
    // Status reads come first and return, so they work while busy, and any other bits set in the
    // same command are dropped.
    if (command & kCmdRdsr) {
        registers[layout_.base + layout_.rd_status] = status_register_1();
        return;
    }
    if (busy())
        return;  // the part ignores everything but status reads meanwhile
    if (command & kCmdWren)
        write_enabled_ = true;
    // WRDI is tested after WREN, so a command that sets both leaves the latch clear.
    if (command & kCmdWrdi)
        write_enabled_ = false;
    if (command & kCmdRdid)
        data_word(0) = jedec_id();
    if (command & kCmdWrsr) {
        if (write_enabled_) {
            // The new status comes from the rd_status register. Its second byte is taken only with
            // CTRL's WRSR_2B set.
            const std::uint32_t value = reg(registers, layout_.rd_status);
            status_[0] = static_cast<std::uint8_t>(value);
            if (reg(registers, layout_.ctrl) & kCtrlWrsr2b)
                status_[1] = static_cast<std::uint8_t>(value >> 8);
            write_enabled_ = false;
        }
    }
    // Reads come before the program step, so a command with both bits reads the old contents. Each
    // byte replaces only its own lane of the word.
    if (command & kCmdRead) {
        for (std::size_t i = 0; i < length; ++i) {
            const std::uint32_t at = static_cast<std::uint32_t>((address + i) % flash_.size());
            const std::uint32_t shift = 8 * (i % 4);
            std::uint32_t& word = data_word(i);
            word = (word & ~(0xFFu << shift)) | (std::uint32_t{flash_.read(at, 1)[0]} << shift);
        }
    }
    // The bytes are unpacked little-endian from W0 on; page_program drops them if the latch is
    // clear.
    if (command & kCmdPp) {
        std::array<std::uint8_t, kDataRegisterBytes> bytes{};
        for (std::size_t i = 0; i < length; ++i)
            bytes[i] = static_cast<std::uint8_t>(data_word(i) >> (8 * (i % 4)));
        page_program(address, bytes.data(), length);
    }
    // The latch is checked here because erase() does not check it.
    if ((command & kCmdSe) && write_enabled_) {
        erase(address, 0x1000);
        write_enabled_ = false;
    }
    if ((command & kCmdBe) && write_enabled_) {
        erase(address, 0x10000);
        write_enabled_ = false;
    }
    if (command & kCmdCe)
        erase_chip();
}

void SpiFlashController::run_user_command(RegisterMap& registers) {
    const std::uint32_t usr = reg(registers, layout_.usr);
    const std::uint32_t usr1 = reg(registers, layout_.usr1);
    const std::uint8_t command = reg(registers, layout_.usr2) & 0xFF;

    // Lengths are stored as bits minus one. Layouts with their own length registers use 10-bit
    // fields; the others use 9-bit fields at USR1 bits 8 and 17.
    std::size_t miso_bits = 0;
    std::size_t mosi_bits = 0;
    if (layout_.miso_dlen) {
        if (usr & kUsrMiso)
            miso_bits = (reg(registers, *layout_.miso_dlen) & 0x3FF) + 1;
        if (usr & kUsrMosi)
            mosi_bits = (reg(registers, *layout_.mosi_dlen) & 0x3FF) + 1;
    } else {
        if (usr & kUsrMiso)
            miso_bits = ((usr1 >> 8) & 0x1FF) + 1;
        if (usr & kUsrMosi)
            mosi_bits = ((usr1 >> 17) & 0x1FF) + 1;
    }
    // Bits round up to whole bytes, capped at the 64 data bytes; 12 bits gives 2 bytes.
    const std::size_t miso_bytes = std::min(kDataRegisterBytes, (miso_bits + 7) / 8);
    const std::size_t mosi_bytes = std::min(kDataRegisterBytes, (mosi_bits + 7) / 8);

    std::uint32_t address = 0;
    if (usr & kUsrAddress) {
        // The address length is USR1[31:26] plus one, so it can reach 64. The >= 32 guard avoids a
        // shift by 32 or more.
        const std::uint32_t bits = ((usr1 >> 26) & 0x3F) + 1;
        const std::uint32_t raw = reg(registers, layout_.addr);
        if (layout_.address_left_aligned) {
            // A left-aligned 24-bit address in 0x12345600 reads as 0x123456.
            address = bits >= 32 ? raw : raw >> (32 - bits);
        } else {
            address = bits >= 32 ? raw : raw & ((1u << bits) - 1);
        }
    }

    std::array<std::uint8_t, kDataRegisterBytes> mosi{};
    for (std::size_t i = 0; i < mosi_bytes; ++i) {
        // reg() adds the base itself, so only w0 and the byte's word offset are passed.
        mosi[i] =
            static_cast<std::uint8_t>(reg(registers, layout_.w0 + (i & ~3u)) >> (8 * (i % 4)));
    }

    std::array<std::uint8_t, kDataRegisterBytes> miso;
    // Bytes no case fills, including every byte while the part is busy with a non-status command,
    // read back as 0xFF.
    miso.fill(0xFF);
    const bool status_read = command == 0x05 || command == 0x35 || command == 0x15;
    if ((usr & kUsrCommand) && (!busy() || status_read)) {
        switch (command) {
            case 0x9F:  // read JEDEC id
                miso[0] = kManufacturerWinbond;
                miso[1] = kMemoryTypeSpi;
                miso[2] = capacity_code_;
                break;
            case 0x05:
                miso.fill(status_register_1());
                break;
            case 0x35:
                miso.fill(status_[1]);
                break;
            case 0x15:
                miso.fill(status_[2]);
                break;
            case 0x06:
                write_enabled_ = true;
                break;
            case 0x04:
                write_enabled_ = false;
                break;
            case 0x01:  // write status 1 (and 2 with 16 bits)
            case 0x31:
            case 0x11:
                if (write_enabled_ && mosi_bytes > 0) {
                    // Picks the first status register: 0x01 writes from status 1, 0x31 from 2,
                    // 0x11 from 3. Two MOSI bytes with 0x01 set status 1 and 2; the index never
                    // passes the third register.
                    const int first = command == 0x01 ? 0 : command == 0x31 ? 1 : 2;
                    for (std::size_t i = 0; i < mosi_bytes && first + i < 3; ++i) {
                        status_[first + i] = mosi[i];
                    }
                    write_enabled_ = false;
                }
                break;
            case 0x20:
            case 0x52:
            case 0xD8:
                if (write_enabled_) {
                    // Erase sizes are 4 KiB for 0x20, 32 KiB for 0x52 and 64 KiB for 0xD8.
                    erase(address, command == 0x20 ? 0x1000 : command == 0x52 ? 0x8000 : 0x10000);
                    write_enabled_ = false;
                }
                break;
            case 0x60:
            case 0xC7:
                erase_chip();
                break;
            case 0x02:
                page_program(address, mosi.data(), mosi_bytes);
                break;
            case 0x03:
            case 0x0B:
                // Normal and fast reads fill the same way, wrapping past the end to the start.
                for (std::size_t i = 0; i < miso_bytes; ++i) {
                    const std::uint32_t at =
                        static_cast<std::uint32_t>((address + i) % flash_.size());
                    miso[i] = flash_.read(at, 1)[0];
                }
                break;
            case 0x5A:
                for (std::size_t i = 0; i < miso_bytes; ++i) {
                    // Only the 16 header bytes are defined; any later SFDP address reads 0xFF.
                    const std::size_t at = address + i;
                    miso[i] = at < kSfdpHeader.size() ? kSfdpHeader[at] : 0xFF;
                }
                break;
            case 0x90:  // manufacturer and device id
                miso[0] = kManufacturerWinbond;
                // The device id is one below the capacity code, so 0x16 gives 0x15.
                miso[1] = static_cast<std::uint8_t>(capacity_code_ - 1);
                break;
            case 0xAB:  // release from power-down, device id
                miso.fill(static_cast<std::uint8_t>(capacity_code_ - 1));
                break;
            default:  // power-down, resets, suspend...: accepted, nothing to model
                break;
        }
    }

    // Only the bytes clocked in change; the rest of W0..W15 keeps its value.
    for (std::size_t i = 0; i < miso_bytes; ++i) {
        const std::uint32_t word_address =
            layout_.base + layout_.w0 + static_cast<std::uint32_t>(i & ~3u);
        const std::uint32_t shift = 8 * (i % 4);
        std::uint32_t& word = registers[word_address];
        word = (word & ~(0xFFu << shift)) | (std::uint32_t{miso[i]} << shift);
    }
    // Clearing the user bit is what the host polls to see the command finish, so it comes after
    // the results are in place.
    registers[layout_.base + layout_.cmd] &= ~kCmdUser;
}

}  // namespace vchip
