#pragma once

#include <zlib.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "sim/chip_profile.h"
#include "sim/flash_memory.h"
#include "sim/guest_memory.h"
#include "sim/security.h"
#include "sim/slip.h"
#include "sim/spi_flash_controller.h"
#include "sim/watchdogs.h"

namespace vchip {

namespace op {
constexpr std::uint8_t kFlashBegin = 0x02;
constexpr std::uint8_t kFlashData = 0x03;
constexpr std::uint8_t kFlashEnd = 0x04;
constexpr std::uint8_t kMemBegin = 0x05;
constexpr std::uint8_t kMemEnd = 0x06;
constexpr std::uint8_t kMemData = 0x07;
constexpr std::uint8_t kSync = 0x08;
constexpr std::uint8_t kWriteReg = 0x09;
constexpr std::uint8_t kReadReg = 0x0A;
constexpr std::uint8_t kSpiSetParams = 0x0B;
constexpr std::uint8_t kSpiAttach = 0x0D;
constexpr std::uint8_t kReadFlashSlow = 0x0E;
constexpr std::uint8_t kChangeBaudrate = 0x0F;
constexpr std::uint8_t kFlashDeflBegin = 0x10;
constexpr std::uint8_t kFlashDeflData = 0x11;
constexpr std::uint8_t kFlashDeflEnd = 0x12;
constexpr std::uint8_t kSpiFlashMd5 = 0x13;
constexpr std::uint8_t kGetSecurityInfo = 0x14;
}  // namespace op

// ROM error codes (second status byte when the first is 1).
namespace rom_error {
constexpr std::uint8_t kInvalidParameter = 0x01;
constexpr std::uint8_t kInvalidFormat = 0x05;
constexpr std::uint8_t kChecksum = 0x07;
constexpr std::uint8_t kFlashWrite = 0x08;
constexpr std::uint8_t kInflate = 0x0B;
constexpr std::uint8_t kInflateAdler = 0x0C;
constexpr std::uint8_t kRamSize = 0x0E;
constexpr std::uint8_t kRamAddress = 0x0F;
}  // namespace rom_error

// What the loader does with one request.
struct LoaderResponse {
    std::vector<Bytes> frames;              // unescaped reply packets, in order
    std::chrono::microseconds work{0};      // modeled flash time before the reply
    std::optional<std::uint32_t> new_baud;  // the line rate after the reply
    bool leaves_loader = false;             // the chip runs other code from now on
    std::optional<std::uint32_t> entry;     // MEM_END jumped to uploaded code here
};

struct LoaderSettings {
    bool model_timing = false;
    bool corrupt_written_byte = false;  // the bad-md5 fault
    Console console = Console::kUart;
    // How long after a reset the unfed watchdogs of a USB-Serial/JTAG console bite.
    std::chrono::milliseconds watchdog_timeout{3000};
    SecurityState security;
};

// One reset's worth of a chip's ROM download mode: decodes requests and
// produces the ROM's replies. Flash persists outside, in FlashMemory.
class RomLoader {
  public:
    // `ram`: where MEM_DATA lands on chips that run uploaded code, else null.
    RomLoader(const ChipProfile& chip, FlashMemory& flash, GuestMemory* ram,
              LoaderSettings settings);
    ~RomLoader();
    RomLoader(const RomLoader&) = delete;
    RomLoader& operator=(const RomLoader&) = delete;

    LoaderResponse handle(const Bytes& packet);
    // The rate autobaud locked on; sets the UART divider register.
    void set_line_rate(std::uint32_t baud);
    std::uint32_t jedec_id() const { return spi_.jedec_id(); }
    // When a watchdog resets the chip, unless the host turns it off first.
    std::optional<std::chrono::steady_clock::time_point> reset_due() const {
        return watchdogs_.reset_due();
    }
    // Registers as the host's writes left them, for the uploaded program.
    const RegisterMap& registers() const { return registers_; }

  private:
    enum class WriteMode { kNone, kPlain, kDeflate, kMemory };

    struct Request {
        std::uint8_t opcode;
        std::uint32_t checksum;
        Bytes data;
        std::uint32_t word(std::size_t index) const;
    };

    bool supported(std::uint8_t opcode) const;
    Bytes reply(std::uint8_t opcode, std::uint32_t value, const Bytes& result,
                std::uint8_t error) const;
    void ok(LoaderResponse& response, const Request& request, const Bytes& result = {},
            std::uint32_t value = 0) const;
    void fail(LoaderResponse& response, const Request& request, std::uint8_t error) const;

    void sync(LoaderResponse& response, const Request& request);
    void read_reg(LoaderResponse& response, const Request& request);
    void write_reg(LoaderResponse& response, const Request& request);
    void begin(LoaderResponse& response, const Request& request);
    void data(LoaderResponse& response, const Request& request);
    void end(LoaderResponse& response, const Request& request);
    void md5(LoaderResponse& response, const Request& request);
    void read_flash_slow(LoaderResponse& response, const Request& request);
    void security_info(LoaderResponse& response, const Request& request);

    std::uint8_t write_block(const std::uint8_t* bytes, std::size_t length,
                             LoaderResponse& response);
    std::uint8_t inflate_block(const Bytes& compressed, LoaderResponse& response);
    void erase_for_begin(std::uint32_t offset, std::uint32_t size, LoaderResponse& response);
    std::size_t flash_limit() const;

    const ChipProfile& chip_;
    FlashMemory& flash_;
    GuestMemory* ram_;
    LoaderSettings settings_;
    RegisterMap registers_;
    SpiFlashController spi_;
    Watchdogs watchdogs_;
    std::optional<std::uint32_t> configured_flash_size_;

    WriteMode mode_ = WriteMode::kNone;
    std::uint32_t next_sequence_ = 0;
    std::uint32_t block_count_ = 0;
    std::uint32_t block_size_ = 0;
    std::uint32_t write_offset_ = 0;  // where the next byte lands
    std::uint32_t write_end_ = 0;     // first byte the BEGIN does not cover
    std::uint32_t ram_address_ = 0;   // MEM_BEGIN's load address
    std::uint32_t ram_size_ = 0;
    bool corrupted_this_write_ = false;
    std::unique_ptr<z_stream> inflater_;
    bool inflate_finished_ = false;
};

}  // namespace vchip
