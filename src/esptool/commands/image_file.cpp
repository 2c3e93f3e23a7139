/*
 * Opens an image file for flashing and returns it as an ImageSource, after refusing directories
 * and devices. A regular file stays on disk and is read on demand with pread through
 * FileImageSource. A pipe or socket is drained into memory as a MemoryImageSource, bounded by a
 * total deadline and a silence limit from ImageReadLimits. Either way its length may not exceed
 * the room between the flashing address and largest_flash_bytes. Every failure throws FatalError
 * in the bad_input category, naming the path.
 */
#include "esptool/commands/image_file.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>
#include <algorithm>
#include <cerrno>
#include <cstring>

#include "esptool/base/errors.h"
#include "esptool/base/text_format.h"
#include "esptool/base/unique_fd.h"

namespace esptool {

namespace {

using Clock = std::chrono::steady_clock;

// Gives every read error the same prefix, so the path is always in the message.
[[noreturn]] void fail(const std::string& path, const std::string& reason) {
    throw FatalError("Could not read image file '" + path + "': " + reason,
                     ErrorCategory::bad_input);
}

// Rounds up to whole seconds: 1500 ms gives "2 seconds", 1000 ms gives "1 second" and 0 ms gives
// "0 seconds".
std::string seconds_text(std::chrono::milliseconds duration) {
    const auto seconds = (duration.count() + 999) / 1000;
    return std::to_string(seconds) + (seconds == 1 ? " second" : " seconds");
}

// `size` is what is known of the file's length: "4194304000 bytes", or
// "more than 1048576 bytes" for a pipe.
[[noreturn]] void too_large(const std::string& path, const std::string& size,
                            std::uint32_t address) {
    throw FatalError("Image file '" + path + "' (" + size + ") does not fit at address " +
                         format("0x%08x", address) +
                         " in the largest flash there is (256 MiB). Check the file and the "
                         "flashing address.",
                     ErrorCategory::bad_input);
}

// Lets through only regular files, FIFOs and sockets. It is called once on the path before opening
// and again on the opened descriptor, so the check also covers what was actually opened.
void refuse_devices(const std::string& path, const struct stat& info) {
    if (S_ISDIR(info.st_mode)) {
        fail(path, "it is a directory.");
    }
    if (!S_ISREG(info.st_mode) && !S_ISFIFO(info.st_mode) && !S_ISSOCK(info.st_mode)) {
        fail(path, "it is a device, not a file. Name the image file to flash.");
    }
}

// A regular file read where it lies, with pread so reads need no seeking.
class FileImageSource : public ImageSource {
  public:
    FileImageSource(std::string path, UniqueFd file, std::uint64_t size)
        : path_(std::move(path)), file_(std::move(file)), size_(size) {}

    std::uint64_t size() const override { return size_; }

    // Loops until `length` bytes are in and retries on EINTR. A zero-byte read means the file is
    // now shorter than the size recorded at open, which is reported as an error rather than
    // returned as short data.
    QByteArray read(std::uint64_t offset, std::uint64_t length) const override {
        QByteArray data(static_cast<qsizetype>(length), Qt::Uninitialized);
        std::uint64_t done = 0;
        while (done < length) {
            const ssize_t count = ::pread(file_.get(), data.data() + done, length - done,
                                          static_cast<off_t>(offset + done));
            if (count < 0 && errno == EINTR) {
                continue;
            }
            if (count < 0) {
                fail(path_, std::strerror(errno));
            }
            if (count == 0) {
                fail(path_, "it became shorter while it was being written.");
            }
            done += static_cast<std::uint64_t>(count);
        }
        return data;
    }

  private:
    std::string path_;
    UniqueFd file_;
    std::uint64_t size_;
};

}  // namespace

std::unique_ptr<ImageSource> open_image_file(const std::string& path, std::uint32_t address,
                                             const ImageReadLimits& limits) {
    // The total deadline starts before stat and open, so it covers the whole open, not only the
    // draining of a pipe.
    const Clock::time_point deadline = Clock::now() + limits.total;
    // Devices are refused before opening: opening a serial port may reset
    // the board on it.
    struct stat info {};
    // A failing stat is not an error here: the open below reports why the path cannot be used.
    if (::stat(path.c_str(), &info) == 0) {
        refuse_devices(path, info);
    }
    // Non-blocking: a pipe nobody writes to reads as empty instead of hanging.
    UniqueFd file(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    if (!file.valid()) {
        fail(path,
             std::string(std::strerror(errno)) + ". Check the file name and its permissions.");
    }
    if (::fstat(file.get(), &info) != 0) {
        fail(path, std::strerror(errno));
    }
    refuse_devices(path, info);
    const bool regular = S_ISREG(info.st_mode);
    // This is the room from the address to the end of the largest flash. For example, address
    // 0x10000 leaves largest_flash_bytes minus 65536. An address at or beyond that end leaves 0,
    // so any non-empty file is too large.
    const std::uint64_t max_bytes =
        address < largest_flash_bytes ? largest_flash_bytes - address : 0;
    if (regular) {
        const auto size = static_cast<std::uint64_t>(info.st_size);
        if (size > max_bytes) {
            too_large(path, std::to_string(size) + " bytes", address);
        }
        return std::make_unique<FileImageSource>(path, std::move(file), size);
    }
    // A pipe cannot be read twice: it is read whole, within the limits.
    QByteArray data;
    char buffer[64 * 1024];
    for (;;) {
        const ssize_t count = ::read(file.get(), buffer, sizeof buffer);
        // errno is saved at once, because the later clock and poll calls may overwrite it.
        const int read_error = count < 0 ? errno : 0;
        if (count > 0) {
            data.append(buffer, count);
            // Checked after each append, so at most one buffer of 64 KiB beyond the limit is ever
            // held.
            if (static_cast<std::uint64_t>(data.size()) > max_bytes) {
                too_large(path, "more than " + std::to_string(max_bytes) + " bytes", address);
            }
        } else if (count == 0) {
            // An empty pipe most likely had no writer: flashing nothing
            // must not pass for success.
            if (data.isEmpty()) {
                fail(path, "it gave no data (does anything write to it?).");
            }
            return std::make_unique<MemoryImageSource>(std::move(data));
        } else if (read_error != EINTR && read_error != EAGAIN && read_error != EWOULDBLOCK) {
            fail(path, std::strerror(read_error));
        }
        // The deadline is checked after every read that does not end the data, including
        // successful ones. A writer that keeps sending is therefore also stopped at the total
        // limit.
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        if (left.count() <= 0) {
            fail(path, "the whole file did not arrive within " + seconds_text(limits.total) +
                           " (does its writer ever finish?).");
        }
        if (read_error == EAGAIN || read_error == EWOULDBLOCK) {
            pollfd waiting{file.get(), POLLIN, 0};
            // The wait is the shorter of the time left and the silence limit. A timeout counts as
            // silence only when the full silence window was waited. A shorter wait that expires
            // loops back, and the deadline check above then fails.
            const auto wait = std::min(left, limits.silence);
            const int ready = ::poll(&waiting, 1, static_cast<int>(wait.count()));
            if (ready == 0 && wait == limits.silence) {
                fail(path, "no data arrived for " + seconds_text(limits.silence) +
                               " and the writer did not finish.");
            }
            // An interrupted poll just loops and reads again.
            if (ready < 0 && errno != EINTR) {
                fail(path, std::strerror(errno));
            }
        }
    }
}

}  // namespace esptool
