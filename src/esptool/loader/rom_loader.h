#pragma once

#include <QByteArray>
#include <array>
#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <optional>
#include <ostream>
#include <string>

#include "esptool/base/errors.h"
#include "esptool/transport/packet.h"
#include "esptool/transport/serial_port.h"
#include "esptool/transport/slip.h"

namespace esptool {

using Seconds = std::chrono::duration<double>;

// esptool's time-limit rule: `per_megabyte` per 1e6 bytes, at least 3 s,
// at most 240 s.
Seconds time_limit_for(std::uint64_t bytes, double per_megabyte_seconds);
constexpr Seconds default_time_limit{3.0};
// esptool's rates for that rule, for the ROM and our flasher alike.
constexpr double erase_seconds_per_megabyte = 30.0;
constexpr double write_seconds_per_megabyte = 40.0;
constexpr double md5_seconds_per_megabyte = 8.0;

// esptool's label for a two-byte status ("Checksum error", ...).
std::string status_label(std::uint16_t code);

// The ROM's block size for FLASH_DATA and FLASH_DEFL_DATA.
constexpr std::uint32_t rom_block_size = 0x400;
// How many blocks of `block_size` carry `bytes`.
constexpr std::uint32_t blocks_for(std::uint64_t bytes, std::uint32_t block_size = rom_block_size) {
    return static_cast<std::uint32_t>((bytes + block_size - 1) / block_size);
}
// What one READ_FLASH_SLOW may ask for; every reply carries this many.
constexpr std::uint32_t rom_read_block = 64;
// MEM_DATA block size.
constexpr std::uint32_t ram_block_size = 0x1800;

// What GET_SECURITY_INFO reports.
struct SecurityInfo {
    std::uint32_t flags = 0;
    std::uint8_t flash_crypt_count = 0;
    std::array<std::uint8_t, 7> key_purposes{};  // of key blocks 0 to 6
    std::optional<std::uint32_t> chip_id;        // the ESP32-S2's short form has none
    std::optional<std::uint32_t> api_version;    // nor this
};

// FLASH_BEGIN and FLASH_DEFL_BEGIN's parameters.
struct FlashBegin {
    std::uint32_t erase_size = 0;
    std::uint32_t blocks = 0;
    std::uint32_t block_size = rom_block_size;
    std::uint32_t offset = 0;
    bool encrypt_word = true;  // the fifth word, where the chip's ROM takes it
};

// How long a whole-chip erase through FLASH_BEGIN may take: the erase rate
// over all the flash `request` covers (the ESP8266's corrected erase size is
// less than what its ROM erases), at least 3 s and not capped, since a large
// chip may honestly need longer than 240 s.
Seconds whole_flash_erase_limit(const FlashBegin& request);

// The requests of the chips' ROM serial loader over one port. Each request
// owns its payload layout and its time limit; failures throw FatalError with
// a category (no_reply, refused with the ROM's code, unsupported, port_lost).
class RomLoader {
  public:
    explicit RomLoader(SerialPort& port, std::ostream* trace = nullptr);
    virtual ~RomLoader() = default;
    RomLoader(const RomLoader&) = delete;
    RomLoader& operator=(const RomLoader&) = delete;

    // True for the RAM stub that took over the line (StubLoader).
    virtual bool is_stub() const { return false; }
    // FLASH_DATA / FLASH_DEFL_DATA payload size.
    virtual std::uint32_t flash_block_size() const { return rom_block_size; }

    SerialPort& port() { return port_; }

    // One SYNC exchange. False when the chip did not answer; the reason is
    // in last_sync_error(). Bytes seen outside frames go to the boot log.
    bool sync_once();
    const std::string& last_sync_error() const { return last_sync_error_; }
    // Everything received outside frames since the last call.
    QByteArray take_boot_log();
    // Reads what has already arrived (no waiting) into the boot log.
    void collect_pending_input();
    void discard_input();

    std::uint32_t read_reg(std::uint32_t address);
    void write_reg(std::uint32_t address, std::uint32_t value, std::uint32_t mask = 0xFFFFFFFF,
                   std::uint32_t delay_us = 0);
    SecurityInfo security_info();

    // Enters flash mode and erases what the write will cover.
    virtual void flash_begin(const FlashBegin& request);
    // Sends FLASH_(DEFL_)BEGIN without waiting: the next request reads its
    // answer. Our stub answers it only once it has written the block
    // before, and the line need not stand idle meanwhile.
    void flash_begin_ahead(const FlashBegin& request, bool compressed);
    // FLASH_DATA (or, with `inflated_size`, FLASH_DEFL_DATA) sent without
    // waiting, as flash_begin_ahead().
    void flash_data_ahead(const QByteArray& block, std::uint32_t sequence,
                          std::optional<std::uint64_t> inflated_size);
    // Requests sent ahead whose answers are not read yet.
    std::size_t unanswered() const;
    // Reads the answer to the oldest request sent ahead; throws as the
    // request itself would (a refusal keeps its category).
    void await_oldest();
    // A whole-chip erase through FLASH_BEGIN, within
    // whole_flash_erase_limit(request).
    void erase_through_flash_begin(const FlashBegin& request);
    // `block` exactly rom_block_size long.
    void flash_data(const QByteArray& block, std::uint32_t sequence);
    // `erase_size` is the uncompressed length in whole blocks.
    virtual void flash_defl_begin(const FlashBegin& request);
    // `inflated_size`: what this slice inflates to, for the time limit.
    void flash_defl_data(const QByteArray& slice, std::uint32_t sequence,
                         std::uint64_t inflated_size);
    // `time_limit`: the stub may still be writing the last block.
    void flash_end(bool run_user_code, Seconds time_limit = default_time_limit);
    // The ROM's MD5 of a flash region, as 32 lowercase hex digits.
    virtual QByteArray spi_flash_md5(std::uint32_t address, std::uint32_t size);

    // READ_FLASH_SLOW, one request per rom_read_block bytes (ROMs whose
    // chip row says they have it); `progress` gets the count read so far.
    QByteArray read_flash_slow(std::uint32_t offset, std::uint32_t length,
                               const std::function<void(std::uint32_t)>& progress);

    virtual void spi_attach(std::uint32_t pins);
    void spi_set_params(std::uint32_t total_size);
    // Sends CHANGE_BAUDRATE (reply status not checked, as esptool does),
    // then switches the host side.
    void change_baud(std::uint32_t value_sent, std::uint32_t new_host_baud);

    // RAM download: a section at `address` in blocks of ram_block_size,
    // then MEM_END jumping to `entry` (the loader stops answering).
    void mem_begin(std::uint32_t size, std::uint32_t blocks, std::uint32_t block_size,
                   std::uint32_t address);
    void mem_data(const QByteArray& block, std::uint32_t sequence);
    // MEM_END jumping to `entry`; true when the program greets ("OHAI")
    // within `greeting_limit`. The ROM loader stops answering either way.
    bool run_uploaded(std::uint32_t entry, Seconds greeting_limit);

  protected:
    // CHANGE_BAUDRATE's second word: the rate the line runs at now, which a
    // stub scales its divider from; the ROM takes 0.
    virtual std::uint32_t baud_change_old_rate() { return 0; }

    struct Request {
        std::uint8_t op;
        std::string operation;  // "read target memory", for messages
        QByteArray data;
        std::uint32_t checksum = 0;
        Seconds time_limit = default_time_limit;
        qsizetype result_length = 0;
        ErrorContext context = ErrorContext::none;
    };

    // Sends a request and returns the first reply with the same opcode.
    Response exchange(std::uint8_t op, const QByteArray& data, std::uint32_t checksum,
                      Seconds time_limit);
    // As exchange(), then checks the status bytes that follow the result.
    // Returns the reply, data cut to the result.
    Response run(const Request& request);
    // Checks the status bytes of `request`'s reply; returns it cut to the
    // result.
    static Response checked(const Request& request, Response response);

    std::optional<QByteArray> read_frame(Clock::time_point deadline);
    std::string silence_diagnosis() const;
    void send(const QByteArray& packet);
    void trace_bytes(const char* what, const QByteArray& bytes);
    // Frames without a response header (a greeting, streamed flash data)
    // are taken too, instead of being read as noise.
    void accept_raw_frames(bool accept);

  private:
    SerialPort& port_;
    std::ostream* trace_;
    SlipDecoder decoder_;
    QByteArray boot_log_;
    std::string last_sync_error_;
    bool frame_received_ = false;
    std::deque<Request> ahead_;  // sent, their answers not read yet
    // Sends without waiting; the answer is read by await_oldest() or by the
    // next request's exchange, in the order sent.
    void send_ahead(Request request);
    Clock::time_point started_ = Clock::now();
};

}  // namespace esptool
