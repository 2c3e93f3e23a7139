#pragma once

#include <string>

namespace vchip {

// Counts the opens and closes of a device node through inotify, so that a
// client that closes the port and opens it again at once is still seen as
// two sessions (a hangup on the pty master alone can be missed in between).
class ClientWatch {
  public:
    explicit ClientWatch(const std::string& device_path);
    ~ClientWatch();
    ClientWatch(const ClientWatch&) = delete;
    ClientWatch& operator=(const ClientWatch&) = delete;

    bool valid() const { return fd_ >= 0; }
    int fd() const { return fd_; }

    struct Changes {
        bool closed_last = false;   // the open count went down to zero
        bool opened_first = false;  // ...and/or up from zero afterwards
    };
    // Reads the queued events without blocking.
    Changes read_changes();

  private:
    int fd_ = -1;
    int open_count_ = 0;
};

}  // namespace vchip
