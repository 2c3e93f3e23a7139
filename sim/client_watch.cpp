/*
 * Tracks how many clients hold a device node open, using a non-blocking inotify descriptor that
 * watches it for opens and closes. If inotify cannot be set up or the watch cannot be added, fd_
 * stays -1 and read_changes reports nothing. Each call to read_changes drains the queued events
 * and reports whether the count fell to zero, rose from zero, or both.
 */
#include "sim/client_watch.h"

#include <sys/inotify.h>
#include <unistd.h>

#include <cstring>

namespace vchip {

ClientWatch::ClientWatch(const std::string& device_path) {
    fd_ = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (fd_ < 0)
        return;
    if (::inotify_add_watch(fd_, device_path.c_str(), IN_OPEN | IN_CLOSE) < 0) {
        ::close(fd_);
        fd_ = -1;
    }
}

ClientWatch::~ClientWatch() {
    if (fd_ >= 0)
        ::close(fd_);
}

ClientWatch::Changes ClientWatch::read_changes() {
    Changes changes;
    alignas(inotify_event) char buffer[4096];
    // Keeps reading until the non-blocking read returns no more data, so every queued event is
    // counted in one call.
    while (fd_ >= 0) {
        const ssize_t got = ::read(fd_, buffer, sizeof buffer);
        if (got <= 0)
            break;
        for (ssize_t at = 0; at < got;) {
            inotify_event event;
            std::memcpy(&event, buffer + at, sizeof event);
            // Each record is a fixed header followed by a name of event.len bytes, so the next
            // record starts past both.
            at += static_cast<ssize_t>(sizeof event + event.len);
            if (event.mask & IN_OPEN) {
                // The post-increment tests the old value, so only the open that takes the count
                // from 0 to 1 is reported.
                if (open_count_++ == 0)
                    changes.opened_first = true;
            }
            // A close seen while the count is already zero is ignored, so the count never goes
            // negative.
            if ((event.mask & IN_CLOSE) && open_count_ > 0) {
                if (--open_count_ == 0) {
                    // A close after an open in the same batch ends that
                    // session too; report the close, then a later open.
                    changes.closed_last = true;
                    changes.opened_first = false;
                }
            }
        }
    }
    return changes;
}

}  // namespace vchip
