#pragma once

#include <QByteArray>
#include <chrono>
#include <cstdint>
#include <optional>
#include <ostream>
#include <string>

#include "errors.h"
#include "packet.h"
#include "serial_port.h"
#include "slip.h"

namespace esptool {

using Seconds = std::chrono::duration<double>;

// No (complete) reply within the time limit. The message is esptool's
// reader diagnosis ("No serial data received.", ...).
class NoReply : public FatalError {
  public:
    using FatalError::FatalError;
};

// The loader answered with a failure status.
class CommandFailed : public FatalError {
  public:
    CommandFailed(const std::string& message, std::uint16_t code)
        : FatalError(message), code_(code) {}
    std::uint16_t code() const { return code_; }

  private:
    std::uint16_t code_;
};

// The loader does not know the command (status 1 / error 0x05, or a reply
// with another opcode carrying 0x05).
class UnsupportedCommand : public FatalError {
  public:
    using FatalError::FatalError;
};

// esptool's time-limit rule: `per_megabyte` per 1e6 bytes, at least 3 s,
// at most 240 s.
Seconds time_limit_for(std::uint64_t bytes, double per_megabyte_seconds);
constexpr Seconds default_time_limit{3.0};

// esptool's label for a two-byte status ("Checksum error", ...).
std::string status_label(std::uint16_t code);

// Commands and replies of the chips' ROM serial loader over one port.
class RomLoader {
  public:
    explicit RomLoader(SerialPort& port, std::ostream* trace = nullptr);

    SerialPort& port() { return port_; }

    // Sends a request and returns the first reply with the same opcode.
    Response command(std::uint8_t op, const QByteArray& data, std::uint32_t checksum,
                     Seconds time_limit);
    // As command(), then checks the status bytes that follow
    // `result_length` result bytes. Returns the reply, data cut to the
    // result. A missing reply becomes "The chip stopped responding".
    Response checked_command(const std::string& operation, std::uint8_t op, const QByteArray& data,
                             std::uint32_t checksum = 0, Seconds time_limit = default_time_limit,
                             qsizetype result_length = 0);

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
    // Sends CHANGE_BAUDRATE (reply status not checked, as esptool does),
    // then switches the host side.
    void change_baud(std::uint32_t value_sent, std::uint32_t new_host_baud);

  private:
    std::optional<QByteArray> read_frame(Clock::time_point deadline);
    std::string silence_diagnosis() const;
    void send(const QByteArray& packet);
    void trace_bytes(const char* what, const QByteArray& bytes);

    SerialPort& port_;
    std::ostream* trace_;
    SlipDecoder decoder_;
    QByteArray boot_log_;
    std::string last_sync_error_;
    bool frame_received_ = false;
    Clock::time_point started_ = Clock::now();
};

}  // namespace esptool
