#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "esptool/commands/flash_settings.h"
#include "esptool/commands/progress.h"
#include "esptool/loader/connect_options.h"

namespace esptool {

struct FlashImage {
    std::uint32_t address = 0;
    std::string path;
};

struct WriteFlashOptions {
    bool compress = true;
    bool verify = false;  // read each file back through the stub, compared on the host
    FlashSettings flash;
    bool erase_all = false;
    bool no_skip = false;  // write sectors that already hold the image too
    bool no_plan = false;  // send everything in address order, 0xFF included
    // Skip the security and image checks before writing (the size check stays).
    bool force = false;
    std::vector<FlashImage> images;
};

// Erasing a chip whose security features are on is refused without it.
struct EraseFlashOptions {
    bool force = false;
};

struct EraseRegionOptions {
    std::uint32_t address = 0;
    std::optional<std::uint32_t> size;  // none: to the end of the flash ("ALL")
    bool force = false;
};

struct ReadFlashOptions {
    std::uint32_t address = 0;
    std::optional<std::uint32_t> size;  // none: to the end of the flash ("ALL")
    std::string path;
};

struct MonitorOptions {
    bool reset = false;  // pulse the reset line first, as --after hard_reset does
    // The firmware's ELF file: code addresses in the output are followed by
    // their function, file and line. Empty: bytes pass unchanged.
    std::string elf;
};

// The first line of every run that talks to a chip: esptool's banner,
// naming this engine.
extern const char* const banner_line;

// Each command writes esptool's lines to `out`; failures throw FatalError,
// whose message ends with a hint for the person where one helps. The long
// ones report where they stand to `progress` (esptool's progress lines are
// one listener: EsptoolProgressLines on `out`).
void print_version(std::ostream& out);
void chip_id(const ConnectOptions& options, std::ostream& out);
void read_mac(const ConnectOptions& options, std::ostream& out);
void flash_id(const ConnectOptions& options, std::ostream& out);
void erase_flash(const ConnectOptions& options, const EraseFlashOptions& erase,
                 ProgressListener& progress, std::ostream& out);
void erase_region(const ConnectOptions& options, const EraseRegionOptions& erase,
                  ProgressListener& progress, std::ostream& out);
void write_flash(const ConnectOptions& options, const WriteFlashOptions& write,
                 ProgressListener& progress, std::ostream& out);
// Compares each file with the flash by MD5 (the header settings applied as
// write_flash would); fails when any differs.
void verify_flash(const ConnectOptions& options, const WriteFlashOptions& verify,
                  ProgressListener& progress, std::ostream& out);
// Through the RAM stub, or 64 bytes a request through a ROM that offers
// that (the ESP32's); the other ROM loaders cannot read flash back.
void read_flash(const ConnectOptions& options, const ReadFlashOptions& read,
                ProgressListener& progress, std::ostream& out);
// esptool's security report: flags, key purposes, Secure Boot and flash
// encryption, as the chip's ROM answered GET_SECURITY_INFO while connecting.
void get_security_info(const ConnectOptions& options, std::ostream& out);
// Our own command, not esptool's: passes what the board sends to `out` as
// it arrives, at options.baud with no ROM sync, until `stop_requested`
// says so (checked several times a second) or the port is gone for good.
// Follows a USB board that enumerates again after a reset. With an ELF
// file, crash reports are decoded as they arrive.
void monitor(const ConnectOptions& options, const MonitorOptions& monitor, std::ostream& out,
             const std::function<bool()>& stop_requested);

}  // namespace esptool
