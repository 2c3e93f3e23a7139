#pragma once

#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

namespace esptool {

// Global options, as parsed from the command line.
struct ConnectOptions {
    std::string chip = "auto";  // normalised: lower case, no '-', '(' or ')'
    std::string port;
    std::uint32_t baud = 115200;
    std::string before = "default_reset";  // usb_reset, no_reset, no_reset_no_sync
    std::string after = "hard_reset";      // soft_reset, no_reset, no_reset_stub
    int connect_attempts = 7;              // 0 or less: forever
    bool trace = false;
    bool no_stub = false;  // accepted; this engine always talks to the ROM loader
};

struct FlashImage {
    std::uint32_t address = 0;
    std::string path;
};

struct WriteFlashOptions {
    bool compress = true;
    bool verify = false;  // accepted; the hash check always runs
    std::string flash_mode = "keep";
    std::string flash_freq = "keep";
    std::string flash_size = "keep";
    bool erase_all = false;
    std::vector<FlashImage> images;
};

// Each command writes esptool's lines to `out`; failures throw FatalError.
void print_version(std::ostream& out);
void chip_id(const ConnectOptions& options, std::ostream& out);
void read_mac(const ConnectOptions& options, std::ostream& out);
void flash_id(const ConnectOptions& options, std::ostream& out);
void erase_flash(const ConnectOptions& options, std::ostream& out);
void write_flash(const ConnectOptions& options, const WriteFlashOptions& write, std::ostream& out);

}  // namespace esptool
