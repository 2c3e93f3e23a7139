#pragma once

#include <cstdint>
#include <string>

namespace vchip {

// The master side of a pseudo-terminal whose slave a client opens as its
// serial port. On Linux the master reports a hangup while no slave is open,
// which is how a client's open and close are seen.
class PseudoTerminal {
  public:
    PseudoTerminal();  // throws std::runtime_error
    ~PseudoTerminal();
    PseudoTerminal(const PseudoTerminal&) = delete;
    PseudoTerminal& operator=(const PseudoTerminal&) = delete;

    int fd() const { return fd_; }
    const std::string& path() const { return path_; }
    bool is_open() const { return fd_ >= 0; }

    // Raw 8N1 at 115200, what a chip fresh out of reset expects.
    void reset_line();
    // The rate the client configured, or 0 when it cannot be read.
    std::uint32_t baud() const;
    // Closes the master: the slave path disappears, a client gets a hangup.
    void close();

  private:
    int fd_ = -1;
    std::string path_;
};

// termios2 access for rates without a B constant (Linux); in a file of its
// own because the kernel's termios headers clash with the C library's.
std::uint32_t line_baud(int fd);

}  // namespace vchip
