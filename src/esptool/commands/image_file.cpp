#include "image_file.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>
#include <cerrno>
#include <cstring>

#include "errors.h"
#include "text_format.h"
#include "unique_fd.h"

namespace esptool {

namespace {

constexpr int pipe_silence_limit_ms = 10000;

[[noreturn]] void fail(const std::string& path, const std::string& reason) {
    throw FatalError("Could not read image file '" + path + "': " + reason,
                     ErrorCategory::bad_input);
}

}  // namespace

QByteArray read_image_file(const std::string& path, std::uint32_t address) {
    // Non-blocking: a pipe nobody writes to reads as empty instead of hanging.
    const UniqueFd file(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
    if (!file.valid()) {
        fail(path,
             std::string(std::strerror(errno)) + ". Check the file name and its permissions.");
    }
    const int fd = file.get();
    struct stat info {};
    if (::fstat(fd, &info) != 0) {
        fail(path, std::strerror(errno));
    }
    if (S_ISDIR(info.st_mode)) {
        fail(path, "it is a directory.");
    }
    if (!S_ISREG(info.st_mode) && !S_ISFIFO(info.st_mode) && !S_ISSOCK(info.st_mode)) {
        fail(path, "it is a device, not a file. Name the image file to flash.");
    }
    const std::uint64_t max_bytes = 0x100000000ull - address;
    const auto too_large = [&] {
        throw FatalError("Image file '" + path + "' at address " + format("0x%08x", address) +
                             " runs past the end of the 4 GiB address space. Check the flashing "
                             "address.",
                         ErrorCategory::bad_input);
    };
    if (S_ISREG(info.st_mode) && static_cast<std::uint64_t>(info.st_size) > max_bytes) {
        too_large();
    }
    QByteArray data;
    char buffer[64 * 1024];
    for (;;) {
        const ssize_t count = ::read(fd, buffer, sizeof buffer);
        if (count > 0) {
            data.append(buffer, count);
            if (static_cast<std::uint64_t>(data.size()) > max_bytes) {
                too_large();
            }
            continue;
        }
        if (count == 0) {
            // An empty pipe most likely had no writer: flashing nothing
            // must not pass for success.
            if (data.isEmpty() && !S_ISREG(info.st_mode)) {
                fail(path, "it gave no data (does anything write to it?).");
            }
            return data;
        }
        if (errno == EINTR) {
            continue;
        }
        if (errno != EAGAIN && errno != EWOULDBLOCK) {
            fail(path, std::strerror(errno));
        }
        pollfd waiting{fd, POLLIN, 0};
        const int ready = ::poll(&waiting, 1, pipe_silence_limit_ms);
        if (ready == 0) {
            fail(path, "no data arrived for 10 seconds and the writer did not finish.");
        }
        if (ready < 0 && errno != EINTR) {
            fail(path, std::strerror(errno));
        }
    }
}

}  // namespace esptool
