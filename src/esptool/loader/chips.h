#pragma once

#include <QtGlobal>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "esptool/loader/image_layouts.h"
#include "stub/stub_image.h"

namespace esptool {

using RegisterReader = std::function<std::uint32_t(std::uint32_t address)>;

// Where a chip's SPI flash controller keeps its user-command registers.
struct SpiRegisters {
    std::uint32_t base = 0;
    std::uint32_t usr = 0;
    std::uint32_t usr1 = 0;
    std::uint32_t usr2 = 0;
    std::uint32_t mosi_dlen = 0;  // 0: none (lengths go into USR1)
    std::uint32_t miso_dlen = 0;
    std::uint32_t w0 = 0;
};

struct SecurityRegisters {
    std::uint32_t secure_boot_address = 0;
    int secure_boot_bit = 0;
    std::uint32_t crypt_count_address = 0;
    int crypt_count_low_bit = 0;
    int crypt_count_bits = 0;
    std::uint32_t manual_encrypt_disabled_address = 0;
    int manual_encrypt_disabled_bit = 0;
};

struct FrequencyCode {
    const char* name;
    std::uint8_t code;
};

// The RTC watchdog (RWDT) and the super watchdog (SWD); a zero address
// means the chip has none the engine drives.
struct WatchdogRegisters {
    std::uint32_t config0 = 0;
    std::uint32_t config1 = 0;  // stage-0 timeout in slow-clock ticks
    std::uint32_t write_protect = 0;
    std::uint32_t super_conf = 0;
    std::uint32_t super_auto_feed = 0;  // the bit that lets the SWD feed itself
    std::uint32_t super_write_protect = 0;
    std::uint32_t super_key = 0;
};

// What `Chip is`, `Features`, `Crystal` and `MAC` show, read from eFuses.
struct ChipDescription {
    std::string description;
    std::vector<std::string> features;
    int crystal_mhz = 40;
    std::string crystal_warning;         // non-empty when the estimate is unusual
    std::vector<std::string> mac_lines;  // "MAC: ...", maybe BASE MAC / MAC_EXT
    int revision = 0;                    // major * 100 + minor
};

// The flash pins an ESP32 may take from its eFuses instead of the defaults.
struct SpiPins {
    std::uint32_t clk = 0, q = 0, d = 0, hd = 0, cs = 0;
    // The SPI_ATTACH word that selects them.
    std::uint32_t attach_word() const { return hd << 24 | cs << 18 | d << 12 | q << 6 | clk; }
};

// One row per supported chip. Everything that differs between chips is a
// field or a hook of its row; code elsewhere asks the row, never the name.
struct ChipInfo {
    const char* key;                       // --chip value: "esp32s3"
    const char* name;                      // printed: "ESP32-S3"
    std::optional<std::uint32_t> chip_id;  // security-info / image header id
    std::optional<std::uint32_t> magic;    // value at 0x40001000 (older chips)

    // What this chip's ROM loader can and cannot do.
    bool rom_changes_baud = true;
    bool rom_computes_md5 = true;
    bool rom_inflates = true;
    // READ_FLASH_SLOW: 64 bytes a request, the only read the ROM offers.
    bool rom_reads_flash_slowly = false;
    bool attach_with_flash_begin = false;   // no SPI_ATTACH: FLASH_BEGIN enters flash mode
    bool begin_takes_encrypt_word = true;   // fifth FLASH_BEGIN word
    bool begin_over_erases = false;         // FLASH_BEGIN needs a corrected erase size
    bool security_info_has_chip_id = true;  // the short reply form lacks it
    bool baud_change_in_secure_download = true;

    std::uint32_t bootloader_offset = 0;
    qsizetype image_header_length = 24;
    const std::map<std::string, std::uint8_t>* flash_size_codes = nullptr;
    std::vector<FrequencyCode> frequencies;
    // Its application image: flash mapping, memory names, page sizes.
    const ImageLayout* image = nullptr;
    // GET_SECURITY_INFO's key-block purposes by value, as esptool names
    // them; null where esptool shows none.
    const std::map<int, const char*>* key_purposes = nullptr;
    SpiRegisters spi;
    SecurityRegisters security;
    int secure_boot_bit_from_revision_3 = -1;   // -1: the bit does not move
    std::uint32_t force_download_register = 0;  // cleared before a hard reset; 0: none

    // Our RAM stub for this chip; null: the chip stays on its ROM loader.
    const StubImage* stub = nullptr;
    // The stub calls no ROM function, the flash attach included: the ROM
    // loader attaches the flash before the upload.
    bool rom_attaches_for_stub = false;
    // Flash the stub cannot drive, where the ROM can: octal flash (an eFuse
    // flag; 0: no such flag) and flash above 16 MiB, which needs 4-byte
    // addresses; the ROM loader then does the work.
    std::uint32_t octal_flash_efuse_address = 0;
    int octal_flash_efuse_bit = 0;
    bool stub_needs_3_byte_addresses = false;

    std::uint32_t usb_console_address = 0;  // 0: no USB console check
    // Revisions below this one keep the console variable one word higher.
    int usb_console_moved_at_revision = 0;
    std::uint32_t usb_console_address_before_move = 0;
    int usb_otg_console = -1;
    int usb_jtag_console = -1;

    WatchdogRegisters watchdog;
    bool resets_with_watchdog = false;  // --after watchdog_reset works on it
    // Over USB-OTG, the hard reset is a watchdog reset when the GPIO0 strap
    // (bit 3) and the forced download boot (bit 0) both read clear.
    std::uint32_t usb_otg_strap_register = 0;
    std::uint32_t usb_otg_option_register = 0;

    ChipDescription (*describe)(const RegisterReader& read, std::uint32_t host_baud);
    // The CHANGE_BAUDRATE value the ROM needs for `baud`, where its UART
    // clock is not what the host assumes; null: `baud` as it is.
    std::uint64_t (*rom_baud_value)(const RegisterReader& read, std::uint32_t baud,
                                    int crystal_mhz) = nullptr;
    // Flash pins configured in eFuses, if any.
    std::optional<SpiPins> (*efuse_spi_pins)(const RegisterReader& read) = nullptr;
    // A chip id of its own read from eFuses, for chips that have one.
    std::optional<std::uint32_t> (*efuse_chip_id)(const RegisterReader& read) = nullptr;

    std::uint32_t usb_console_address_for(int revision) const {
        return revision < usb_console_moved_at_revision ? usb_console_address_before_move
                                                        : usb_console_address;
    }
    int secure_boot_bit_for(int revision) const {
        return revision >= 300 && secure_boot_bit_from_revision_3 >= 0
                   ? secure_boot_bit_from_revision_3
                   : security.secure_boot_bit;
    }
};

const std::vector<ChipInfo>& chip_table();
const ChipInfo* chip_by_key(const std::string& key);
const ChipInfo* chip_by_id(std::uint32_t chip_id);
const ChipInfo* chip_by_magic(std::uint32_t magic);
// The chip whose ROM answers security info without a chip id.
const ChipInfo& chip_without_security_chip_id();
// "esp8266, esp32, ..." in table order, for messages and the grammar.
std::vector<std::string> supported_chip_keys();

// Chips esptool 4.11 knows but this engine has no row for, by security-info
// chip id ("ESP32-C5"), so a message can name them.
std::optional<std::string> unsupported_chip_name(std::uint32_t chip_id);

constexpr std::uint32_t chip_magic_address = 0x40001000;

// MAC bytes as esptool prints them: lowercase hex, colon separated.
std::string format_mac(const std::vector<std::uint8_t>& bytes);
// esptool's crystal estimate from a UART clock-divider register.
int estimate_crystal_mhz(std::uint32_t divider_register, std::uint32_t host_baud, int divider,
                         std::string* warning);

}  // namespace esptool
