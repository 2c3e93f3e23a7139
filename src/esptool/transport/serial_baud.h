#pragma once

#include <cstdint>

namespace esptool {

// Sets input and output speed of an open tty to any rate the driver takes,
// standard or not. Returns false (errno set) when the driver refuses it.
bool set_tty_baud(int fd, std::uint32_t baud);

}  // namespace esptool
