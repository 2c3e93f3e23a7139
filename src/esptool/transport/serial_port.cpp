/*
 * Implements SerialPort over a POSIX tty descriptor opened non-blocking, with ppoll supplying the
 * time limits. open_serial_port opens the device and takes an exclusive non-blocking flock, so a
 * second process sees EBUSY. It then switches the tty to raw 8N1 with no flow control and VMIN =
 * VTIME = 0, and sets the baud through set_tty_baud. PosixSerialPort tries the descriptor first
 * and waits in ppoll only when nothing can be done. Hard errors and hangups become port_lost
 * FatalErrors, while a device without modem lines makes the line calls return false. Open failures
 * are described by port_open_failure.
 */
#include "esptool/transport/serial_port.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>
#include <cerrno>
#include <cstring>

#include "esptool/base/unique_fd.h"
#include "esptool/transport/serial_baud.h"

namespace esptool {

namespace {

// The limit covers the whole write call, across every partial write.
constexpr auto write_time_limit = std::chrono::seconds(10);

// A negative remainder becomes zero, so a passed deadline polls once without waiting.
timespec to_timespec(Clock::duration duration) {
    if (duration < Clock::duration::zero()) {
        duration = Clock::duration::zero();
    }
    auto seconds = std::chrono::duration_cast<std::chrono::seconds>(duration);
    auto nanoseconds = std::chrono::duration_cast<std::chrono::nanoseconds>(duration - seconds);
    return timespec{static_cast<time_t>(seconds.count()), static_cast<long>(nanoseconds.count())};
}

class PosixSerialPort : public SerialPort {
  public:
    PosixSerialPort(std::string path, UniqueFd fd) : path_(std::move(path)), fd_(std::move(fd)) {}

    const std::string& name() const override { return path_; }
    std::uint32_t baud() const override { return baud_; }

    // set_tty_baud leaves errno set when it fails, which is read here for the message.
    void set_baud(std::uint32_t baud) override {
        if (!set_tty_baud(fd_.get(), baud)) {
            throw FatalError("Could not set baud rate " + std::to_string(baud) + " on " + path_ +
                                 " (" + std::strerror(errno) +
                                 "). Try a lower or a standard baud rate.",
                             ErrorCategory::bad_input);
        }
        baud_ = baud;
    }

    // Writes until everything is taken. EAGAIN, or a write of 0, leads to a POLLOUT wait until the
    // shared deadline; EINTR from either call just retries.
    void write(const char* data, std::size_t size) override {
        const auto deadline = Clock::now() + write_time_limit;
        while (size > 0) {
            ssize_t written = ::write(fd_.get(), data, size);
            if (written > 0) {
                data += written;
                size -= static_cast<std::size_t>(written);
                continue;
            }
            if (written < 0 && errno == EINTR) {
                continue;
            }
            if (written < 0 && errno != EAGAIN && errno != EWOULDBLOCK) {
                throw_lost(errno);
            }
            pollfd descriptor{fd_.get(), POLLOUT, 0};
            timespec limit = to_timespec(deadline - Clock::now());
            int ready = ::ppoll(&descriptor, 1, &limit, nullptr);
            if (ready == 0) {
                throw FatalError("Writing to " + path_ +
                                 " timed out: the serial device does not accept data.");
            }
            if (ready < 0 && errno != EINTR) {
                throw_lost(errno);
            }
            // A hangup or error flag means the device is gone, even if ppoll reported it as ready.
            if (ready > 0 && (descriptor.revents & (POLLHUP | POLLERR | POLLNVAL))) {
                throw_lost(EIO);
            }
        }
    }

    // The read is tried before any poll, so data already buffered returns without waiting. Returns
    // 0 only when the deadline passes with nothing read.
    std::size_t read(char* buffer, std::size_t capacity, Clock::time_point deadline) override {
        bool hangup_seen = false;
        for (;;) {
            ssize_t count = ::read(fd_.get(), buffer, capacity);
            if (count > 0) {
                return static_cast<std::size_t>(count);
            }
            // With VMIN = VTIME = 0 an empty tty reads as 0, not EAGAIN.
            if (count < 0 && errno == EINTR) {
                continue;
            }
            if (count < 0 && errno != EAGAIN && errno != EWOULDBLOCK) {
                throw_lost(errno);
            }
            const auto now = Clock::now();
            if (now >= deadline) {
                return 0;
            }
            pollfd descriptor{fd_.get(), POLLIN, 0};
            timespec limit = to_timespec(deadline - now);
            int ready = ::ppoll(&descriptor, 1, &limit, nullptr);
            if (ready < 0 && errno != EINTR) {
                throw_lost(errno);
            }
            if (ready == 0) {
                return 0;
            }
            // A hangup that still has POLLIN set gets one more pass to drain the last bytes; a
            // second hangup, or one with nothing to read, throws.
            if (ready > 0 && (descriptor.revents & (POLLHUP | POLLERR | POLLNVAL))) {
                // Read what is left once; a hangup with nothing left is final.
                if (hangup_seen || !(descriptor.revents & POLLIN)) {
                    throw_lost(EIO);
                }
                hangup_seen = true;
            }
        }
    }

    void discard_input() override {
        ::tcflush(fd_.get(), TCIFLUSH);
        // tcflush leaves what the driver has not handed to the tty layer yet.
        // Bounded, for a device that never pauses.
        char scratch[4096];
        // Drains at most 64 × 4096 = 262144 bytes, stopping at the first read that returns 0 or
        // fails.
        for (int reads = 0; reads < 64 && ::read(fd_.get(), scratch, sizeof scratch) > 0; ++reads) {
        }
    }

    bool has_modem_lines() override {
        int lines = 0;
        // True when TIOCMGET works; otherwise line_failure returns false for the no-modem errnos
        // and throws for anything else.
        return ::ioctl(fd_.get(), TIOCMGET, &lines) == 0 || line_failure();
    }

    bool set_dtr(bool asserted) override { return set_line(TIOCM_DTR, asserted); }
    bool set_rts(bool asserted) override { return set_line(TIOCM_RTS, asserted); }

    bool set_dtr_rts(bool dtr, bool rts) override {
        int lines = 0;
        if (::ioctl(fd_.get(), TIOCMGET, &lines) != 0) {
            return line_failure();
        }
        // Read-modify-write keeps the other modem bits and changes both lines in one TIOCMSET,
        // unlike two separate set_line calls.
        lines = dtr ? (lines | TIOCM_DTR) : (lines & ~TIOCM_DTR);
        lines = rts ? (lines | TIOCM_RTS) : (lines & ~TIOCM_RTS);
        if (::ioctl(fd_.get(), TIOCMSET, &lines) != 0) {
            return line_failure();
        }
        return true;
    }

  private:
    bool set_line(int line, bool asserted) {
        if (::ioctl(fd_.get(), asserted ? TIOCMBIS : TIOCMBIC, &line) != 0) {
            return line_failure();
        }
        return true;
    }

    // A device without modem lines answers ENOTTY or EINVAL: not an error.
    bool line_failure() {
        // ENOTSUP is also read as a device without lines.
        if (errno == ENOTTY || errno == EINVAL || errno == ENOTSUP) {
            return false;
        }
        throw_lost(errno);
    }

    [[noreturn]] void throw_lost(int error_number) {
        throw FatalError("The chip stopped responding: the serial device " + path_ + " failed (" +
                             std::strerror(error_number) + ").",
                         ErrorCategory::port_lost);
    }

    std::string path_;
    UniqueFd fd_;
    std::uint32_t baud_ = 0;
};

// Error 16 gives "[Errno 16] ".
std::string errno_text(int error_number) {
    return "[Errno " + std::to_string(error_number) + "] ";
}

}  // namespace

// The errno is stored as a 16-bit number in the error, and for_port attaches the port name.
FatalError port_open_failure(const std::string& port, int error_number) {
    const std::string os_error = errno_text(error_number) + "could not open port " + port + ": " +
                                 errno_text(error_number) + std::strerror(error_number) + ": '" +
                                 port + "'";
    // esptool's message ends with a line break, so its hint is set apart.
    return FatalError("Could not open " + port + ", the port is busy or doesn't exist.\n(" +
                          os_error + ")\n",
                      ErrorCategory::port_unavailable, ErrorContext::none,
                      static_cast<std::uint16_t>(error_number))
        .for_port(port);
}

std::unique_ptr<SerialPort> open_serial_port(const std::string& path, std::uint32_t baud) {
    // O_NONBLOCK lets read, write and open return at once rather than block; O_NOCTTY keeps the
    // device from becoming the controlling terminal.
    UniqueFd fd(::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC));
    if (!fd.valid()) {
        throw port_open_failure(path, errno);
    }
    if (::flock(fd.get(), LOCK_EX | LOCK_NB) != 0) {
        // A lock held by another process shows up as EWOULDBLOCK and is reported as EBUSY, the
        // same as a busy device.
        throw port_open_failure(path, errno == EWOULDBLOCK ? EBUSY : errno);
    }
    termios settings{};
    if (::tcgetattr(fd.get(), &settings) != 0) {
        throw port_open_failure(path, errno);
    }
    ::cfmakeraw(&settings);
    // CLOCAL ignores the modem status lines and CREAD enables the receiver.
    settings.c_cflag |= CLOCAL | CREAD;
    settings.c_cflag &= ~(CSTOPB | PARENB | CRTSCTS);
    // Software flow control is off, so XON/XOFF bytes in the data stream pass through unchanged.
    settings.c_iflag &= ~(IXON | IXOFF | IXANY);
    // With both at zero, read returns at once with what is there, possibly 0 bytes, and ppoll does
    // the waiting.
    settings.c_cc[VMIN] = 0;
    settings.c_cc[VTIME] = 0;
    if (::tcsetattr(fd.get(), TCSANOW, &settings) != 0) {
        throw port_open_failure(path, errno);
    }
    // If set_baud throws, the port and its descriptor are released as the unique_ptr unwinds.
    auto port = std::make_unique<PosixSerialPort>(path, std::move(fd));
    port->set_baud(baud);
    return port;
}

}  // namespace esptool
