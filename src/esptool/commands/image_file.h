#pragma once

#include <QByteArray>
#include <cstdint>
#include <string>

namespace esptool {

// Reads a file to flash at `address`; one that would run past the end of
// the 32-bit address space is refused. A pipe (a shell's process
// substitution) is read until its writer closes, each wait for data bounded;
// a pipe that gives nothing, or a device such as /dev/zero that never ends,
// is refused. Throws FatalError with a message for the user.
QByteArray read_image_file(const std::string& path, std::uint32_t address);

}  // namespace esptool
