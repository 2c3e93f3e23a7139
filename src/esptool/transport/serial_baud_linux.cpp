// Kept apart from serial_port.cpp: the kernel's termios2 header clashes with
// the C library's <termios.h>.
#include "esptool/transport/serial_baud.h"

#if defined(__linux__)
#include <asm/ioctls.h>
#include <asm/termbits.h>
#include <sys/ioctl.h>

namespace esptool {

bool set_tty_baud(int fd, std::uint32_t baud) {
    struct termios2 settings {};
    if (ioctl(fd, TCGETS2, &settings) != 0) {
        return false;
    }
    settings.c_cflag &= ~CBAUD;
    settings.c_cflag |= BOTHER;
    settings.c_cflag &= ~(CBAUD << IBSHIFT);
    settings.c_cflag |= BOTHER << IBSHIFT;
    settings.c_ispeed = baud;
    settings.c_ospeed = baud;
    return ioctl(fd, TCSETS2, &settings) == 0;
}

}  // namespace esptool

#else
#include <termios.h>

namespace esptool {

// Without termios2 only the standard rates exist; the speed_t constants on
// BSD and macOS are the plain numbers.
bool set_tty_baud(int fd, std::uint32_t baud) {
    struct termios settings {};
    if (tcgetattr(fd, &settings) != 0) {
        return false;
    }
    cfsetispeed(&settings, static_cast<speed_t>(baud));
    cfsetospeed(&settings, static_cast<speed_t>(baud));
    return tcsetattr(fd, TCSANOW, &settings) == 0;
}

}  // namespace esptool
#endif
