#include "sim/pseudo_terminal.h"

#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <stdexcept>

namespace vchip {

PseudoTerminal::PseudoTerminal() {
    fd_ = ::posix_openpt(O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd_ < 0 || ::grantpt(fd_) != 0 || ::unlockpt(fd_) != 0) {
        const std::string reason = std::strerror(errno);
        if (fd_ >= 0)
            ::close(fd_);
        throw std::runtime_error("cannot create a pseudo-terminal: " + reason);
    }
    char name[128] = {};
    if (::ptsname_r(fd_, name, sizeof name) != 0) {
        ::close(fd_);
        throw std::runtime_error("cannot name the pseudo-terminal");
    }
    path_ = name;
    // A fresh master reports no hangup until a slave has been opened once;
    // open and close it so that "no client" looks the same from the start.
    const int slave = ::open(path_.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (slave >= 0)
        ::close(slave);
    reset_line();
}

PseudoTerminal::~PseudoTerminal() {
    close();
}

void PseudoTerminal::reset_line() {
    if (fd_ < 0)
        return;
    termios settings{};
    if (::tcgetattr(fd_, &settings) != 0)
        return;
    ::cfmakeraw(&settings);
    settings.c_cflag |= CLOCAL | CREAD;
    ::cfsetispeed(&settings, B115200);
    ::cfsetospeed(&settings, B115200);
    ::tcsetattr(fd_, TCSANOW, &settings);
}

std::uint32_t PseudoTerminal::baud() const {
    return fd_ >= 0 ? line_baud(fd_) : 0;
}

void PseudoTerminal::close() {
    if (fd_ >= 0) {
        ::close(fd_);
        fd_ = -1;
    }
}

}  // namespace vchip
