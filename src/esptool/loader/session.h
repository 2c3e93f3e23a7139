#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <ostream>
#include <string>

#include "esptool/loader/chips.h"
#include "esptool/loader/connect_options.h"
#include "esptool/loader/reset.h"
#include "esptool/loader/rom_loader.h"
#include "esptool/loader/stub_loader.h"
#include "esptool/transport/usb_devices.h"

namespace esptool {

struct SecurityState {
    bool secure_download_mode = false;
    bool secure_boot = false;
    bool flash_encryption = false;
    bool manual_encrypt_disabled = false;
};

// One run against one chip: open, reset, sync, identify and describe the
// chip, change the baud rate; then the command's work; then --after.
class Session {
  public:
    Session(const ConnectOptions& options, std::ostream& out);
    ~Session();

    // Prints "Serial port", "Connecting...", detection and header lines.
    // Throws FatalError (port_unavailable) when the port cannot be opened.
    void connect();

    // For a board whose port went away (a USB device that reset or was
    // unplugged): close_port() lets go of it; reopen_port() opens it again,
    // at its path or, for a USB device, wherever the same device now
    // appears, and throws FatalError (port_unavailable) while it is not
    // there; resume() connects again as connect() does (the RAM stub
    // too, if it ran), checks it is the same chip, sets the flash up as it
    // was, and prints no header.
    void close_port();
    void reopen_port();
    void resume();
    // The path the session talks through now.
    const std::string& port_name() const { return port_name_; }

    // The ROM loader, or the RAM stub once it runs (is_stub()).
    RomLoader& loader() { return *loader_; }
    // The running stub's own requests; null on the ROM loader.
    StubLoader* stub();
    // Why the stub was not started though it could have been (a console
    // or a flash it does not drive), if so.
    const std::optional<std::string>& stub_skipped() const { return stub_skipped_; }
    // --trust-stub: no check of the stub's writes through the ROM.
    bool stub_trusted() const { return options_.trust_stub; }
    // Resets the chip into its ROM loader again, as connecting does, with
    // the flash set up as before but the line still at the ROM's first
    // rate: for checking the stub's work independently of it. Prints
    // nothing unless it fails.
    void reconnect_to_rom();
    // "Changing baud rate to ..." when the chosen rate is above the line's.
    void change_baud_rate();
    const ChipInfo& chip() const { return *chip_; }
    const ChipDescription& description() const { return description_; }
    // The ROM refuses register reads and MD5 in Secure Download Mode.
    bool secure_download_mode() const { return secure_download_mode_; }

    // "Enabling default SPI flash mode..." and SPI_ATTACH (or its ESP8266
    // and eFuse-pin variants); nothing on our stub, which attached the
    // flash itself, as esptool's does.
    void attach_flash();
    // SPI_SET_PARAMS with this total size, remembered for resume().
    void set_flash_size(std::uint32_t total_size);
    std::uint32_t flash_jedec_id();
    // Detected size in bytes and its name ("4MB"), if the id is one esptool knows.
    std::optional<std::pair<std::uint32_t, std::string>> detected_flash_size();
    SecurityState security_state();
    // What GET_SECURITY_INFO answered the ROM loader while connecting;
    // none where the ROM has no such request (ESP8266, ESP32).
    const std::optional<SecurityInfo>& rom_security_info() const { return rom_security_info_; }
    // FLASH_BEGIN's parameters, with the fifth word where this chip's ROM
    // takes it.
    FlashBegin flash_begin_request(std::uint32_t erase_size, std::uint32_t blocks,
                                   std::uint32_t offset) const;

    // The --after action and its line.
    void finish();

  private:
    RegisterReader register_reader();
    void sync_with_retries();
    void attach_port(const std::string& path);
    // Reset into the bootloader; a USB port that vanishes during the reset
    // is opened again.
    void reset_reopening(const ResetStrategy& strategy);
    // What the chip says it is: a known chip, or what was read instead.
    struct ChipReading {
        enum class ReadAs { chip_id, magic };
        const ChipInfo* detected = nullptr;
        ReadAs read_as = ReadAs::magic;
        std::string value;  // as read, when it named no known chip
    };
    // Reads the chip (and its security flags); `automatic`: the detection
    // line is open and gets the name of a chip we do not support.
    ChipReading read_chip(bool automatic);
    // The chip to work with: the one read, held against --chip.
    const ChipInfo& checked_against_option(const ChipReading& reading);
    void identify_chip();
    // Reads what the header says of the chip (once: a chip found again after
    // a reset is the same one).
    void describe_chip();
    // Reads the chip's console and, on USB-Serial/JTAG, turns its watchdogs
    // off.
    void prepare_chip();
    bool otg_watchdog_reset_allowed();
    void print_header();
    // Uploads and starts the RAM stub where the chip has one; on any
    // trouble says so on one line and carries on with the ROM loader.
    void start_stub();
    void raise_baud_then_start_stub();
    // Says on one line why the ROM loader keeps the work.
    void skip_stub(const std::string& reason);
    // SPI_ATTACH (or the ESP8266's empty FLASH_BEGIN) to the ROM loader.
    void attach_through_rom(bool announce_efuse_pins);
    // Sync, identify and prepare the chip again after the port was reopened.
    void resync();
    // SPI_ATTACH and SPI_SET_PARAMS again, where they were sent before.
    void restore_flash_setup();

    ConnectOptions options_;
    std::ostream& out_;
    std::unique_ptr<SerialPort> port_;
    std::unique_ptr<ModemLines> lines_;
    std::unique_ptr<RomLoader> loader_;
    const ChipInfo* chip_ = nullptr;
    ChipDescription description_;
    std::string port_name_;
    std::optional<UsbIdentity> usb_identity_;
    bool usb_otg_ = false;
    bool usb_jtag_console_ = false;
    bool secure_download_mode_ = false;
    std::uint32_t security_flags_ = 0;
    std::optional<SecurityInfo> rom_security_info_;
    std::uint8_t flash_crypt_count_ = 0;
    std::optional<std::uint32_t> jedec_id_;
    bool flash_attached_ = false;
    bool stub_started_ = false;
    std::optional<std::string> stub_skipped_;
    std::optional<std::uint32_t> flash_size_sent_;
};

}  // namespace esptool
