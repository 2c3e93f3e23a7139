#pragma once

#include <QByteArray>
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>

#include "esptool/commands/image_source.h"

namespace esptool {

// No chip carries more flash than this, so no image can be bigger.
constexpr std::uint64_t largest_flash_bytes = 256ull * 1024 * 1024;

struct ImageReadLimits {
    std::chrono::milliseconds silence{10'000};  // longest wait for more bytes from a pipe
    std::chrono::milliseconds total{120'000};   // for the whole file
};

// Opens a file to flash at `address`. A file that cannot fit in the largest
// flash at that address is refused, a regular file from its size before it
// is read. A pipe (a shell's process substitution) is read until its writer
// closes, within the limits; a pipe that gives nothing, or a device such as
// /dev/zero, is refused. Throws FatalError with a message for the user.
// A regular file stays on disk and is read as it is written; a pipe is read
// whole, as it cannot be read twice.
std::unique_ptr<ImageSource> open_image_file(const std::string& path, std::uint32_t address,
                                             const ImageReadLimits& limits = {});

}  // namespace esptool
