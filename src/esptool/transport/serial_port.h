#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "esptool/base/errors.h"

namespace esptool {

using Clock = std::chrono::steady_clock;

// A serial device that would not open, in esptool's words (pySerial's
// errno text in parentheses): port_unavailable, with errno as the code and
// the device as the port, so the hint can name the cause.
FatalError port_open_failure(const std::string& port, int error_number);

// Blocking serial I/O where every read has a deadline. Modem-line calls
// return false when the device has no modem lines (a pseudo-terminal).
// A device that goes away mid-run throws FatalError(port_lost).
class SerialPort {
  public:
    SerialPort() = default;
    virtual ~SerialPort() = default;
    SerialPort(const SerialPort&) = delete;
    SerialPort& operator=(const SerialPort&) = delete;

    virtual const std::string& name() const = 0;
    virtual void set_baud(std::uint32_t baud) = 0;
    virtual std::uint32_t baud() const = 0;

    // Writes everything or throws (port_lost, or no_reply after the write
    // time limit).
    virtual void write(const char* data, std::size_t size) = 0;
    // Returns at least one byte, or 0 once `deadline` has passed.
    virtual std::size_t read(char* buffer, std::size_t capacity, Clock::time_point deadline) = 0;
    virtual void discard_input() = 0;

    // False for a device without modem lines (a pseudo-terminal).
    virtual bool has_modem_lines() = 0;
    virtual bool set_dtr(bool asserted) = 0;
    virtual bool set_rts(bool asserted) = 0;
    // Both lines in one call, so no intermediate state reaches the board.
    virtual bool set_dtr_rts(bool dtr, bool rts) = 0;
};

// Opens `path` raw 8N1 at `baud`, exclusively. Throws port_open_failure().
std::unique_ptr<SerialPort> open_serial_port(const std::string& path, std::uint32_t baud);

}  // namespace esptool
