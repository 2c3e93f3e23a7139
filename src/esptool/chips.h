#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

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

// What `Chip is`, `Features`, `Crystal` and `MAC` show, read from eFuses.
struct ChipDescription {
    std::string description;
    std::vector<std::string> features;
    int crystal_mhz = 40;
    std::string crystal_warning;         // non-empty when the estimate is unusual
    std::vector<std::string> mac_lines;  // "MAC: ...", maybe BASE MAC / MAC_EXT
    int revision = 0;                    // major * 100 + minor
};

// One row per supported chip.
struct ChipInfo {
    const char* key;                       // --chip value: "esp32s3"
    const char* name;                      // printed: "ESP32-S3"
    std::optional<std::uint32_t> chip_id;  // security-info / image header id
    std::optional<std::uint32_t> magic;    // value at 0x40001000 (older chips)
    bool is_esp8266 = false;
    bool begin_takes_encrypt_word = true;  // fifth FLASH_BEGIN word
    std::uint32_t bootloader_offset = 0;
    SpiRegisters spi;
    SecurityRegisters security;
    std::vector<FrequencyCode> frequencies;
    std::uint32_t usb_console_address = 0;  // 0: no USB console check
    int usb_otg_console = -1;
    int usb_jtag_console = -1;
    ChipDescription (*describe)(const RegisterReader& read, std::uint32_t host_baud);
};

const std::vector<ChipInfo>& chip_table();
const ChipInfo* chip_by_key(const std::string& key);
const ChipInfo* chip_by_id(std::uint32_t chip_id);
const ChipInfo* chip_by_magic(std::uint32_t magic);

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
