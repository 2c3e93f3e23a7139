// Only kernel headers here: <termios.h> would clash with struct termios2.
#include <asm/termbits.h>
#include <sys/ioctl.h>

#include <cstdint>

namespace vchip {

std::uint32_t line_baud(int fd) {
    struct termios2 settings {};
    if (ioctl(fd, TCGETS2, &settings) != 0)
        return 0;
    return settings.c_ospeed;
}

}  // namespace vchip
