#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "flash_memory.h"

namespace vchip {

struct Options {
    std::string chip =
        "esp32";  // esp32, esp32s2, esp32s3, esp32c3, esp32c6, esp32h2, esp32c2, esp8266
    std::size_t flash_size = 4 << 20;  // bytes
    std::string flash_file;            // loaded when it exists, written back after flash changes
    bool baud_model = false;           // pace traffic at the baud rate, model flash timing
    std::string fault;                 // "", silent, noise, drop-after:N, bad-md5, slow
    std::string trace_file;            // every frame in and out, when set
};

// What crossed the line and how long the modelled chip was busy, since the
// chip was made: lets a benchmark set a client's wall time beside the time
// the line and the flash allow.
struct LinkStats {
    struct AtRate {
        std::uint32_t baud = 0;
        std::uint64_t to_chip = 0;    // raw bytes, SLIP escapes and delimiters included
        std::uint64_t from_chip = 0;  // raw bytes, noise included
    };
    std::vector<AtRate> rates;                // in the order the rates were first used
    std::chrono::microseconds flash_busy{0};  // modelled erase, program and MD5 read
    std::chrono::microseconds other_busy{0};  // other modelled waits (register-write delays)
};

// A chip in ROM download mode behind a pseudo-terminal. Serves on a
// background thread from start() until stop() or destruction.
//
// A pseudo-terminal has no modem lines, so a client opening the device is
// taken as the reset into download mode: every open starts a fresh loader at
// 115200 baud (the flash is kept). With baud_model, the line is paced at 10
// bits a byte and flash erase/program take the times of a typical 4 MB NOR
// part (figures in flash_timing.h: 45 ms per 4 KiB sector, 150 ms per
// 64 KiB block, 0.7 ms per 256-byte page, MD5 at 2 MB/s).
//
// Faults: silent (never answers), noise (boot log on open, stray bytes before
// the first SYNC answer, short frames between replies), drop-after:N (the
// device disappears when data block N+1 arrives), bad-md5 (the first byte of
// every write is damaged after the ROM's check), slow (flash commands answer
// after 2.5 s).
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
    bool unplugged() const;                            // drop-after has struck
    std::uint32_t flash_id() const;                    // JEDEC id the SPI registers report
    LinkStats link_stats() const;                      // busy times are zero without baud_model
    FlashWear flash_wear() const;                      // bytes erased and programmed

  private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace vchip
