#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace vchip {

struct Options {
    std::string chip = "esp32";         // esp32, esp32s2, esp32s3, esp32c3, esp32c6, esp32h2, esp32c2, esp8266
    std::size_t flash_size = 4 << 20;   // bytes
    std::string flash_file;             // loaded when it exists, written back after flash changes
    bool baud_model = false;            // pace traffic at the baud rate, model flash timing
    std::string fault;                  // "", silent, noise, drop-after:N, bad-md5, slow
    std::string trace_file;             // every frame in and out, when set
};

// A chip in ROM download mode behind a pseudo-terminal. Serves on a
// background thread from start() until stop() or destruction.
class VirtualChip {
public:
    explicit VirtualChip(Options options);  // throws std::runtime_error
    ~VirtualChip();
    VirtualChip(const VirtualChip&) = delete;
    VirtualChip& operator=(const VirtualChip&) = delete;

    const std::string& device_path() const;  // the slave side, e.g. /dev/pts/7
    void start();
    void stop();
    std::vector<std::uint8_t> flash_contents() const;  // a snapshot, safe while serving

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace vchip
