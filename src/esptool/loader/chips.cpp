/*
 * Builds the table of supported chips, one ChipInfo row each holding register addresses, ROM
 * abilities and per-chip hooks, and looks rows up by --chip key, chip id or magic value. Each row
 * starts from ChipInfo{}, so any field not set keeps the header's default and unset pointers are
 * null. A last pass gives rows without flash size codes the ESP32 set. chip_table builds the table
 * once, on first use, and never changes it, so the pointers and references it hands out stay
 * valid. The remaining helpers format MACs and normalise crystal estimates.
 */
#include "esptool/loader/chips.h"

#include <cmath>

#include "esptool/base/text_format.h"

#include "esptool/base/errors.h"
#include "esptool/loader/chip_descriptions.h"

namespace esptool {

namespace {

// Fills SpiRegisters in field order from the controller base: base 0x60002000 gives usr 0x60002018
// and w0 0x60002058.
SpiRegisters spi_registers(std::uint32_t base) {
    // ESP32-S2 and later share one layout.
    return {base, base + 0x18, base + 0x1C, base + 0x20, base + 0x24, base + 0x28, base + 0x58};
}

// In field order: secure boot at base+8 bit 20, a three-bit crypt count at base+4 from bit 18, and
// manual-encryption disable at base bit 20.
SecurityRegisters security_registers(std::uint32_t base) {
    // S2 and later keep the three fields at the same offsets of their eFuse block.
    return {base + 0x8, 20, base + 0x4, 18, 3, base, 20};
}

const std::vector<FrequencyCode> common_frequencies = {
    {"80m", 0xF}, {"40m", 0x0}, {"26m", 0x1}, {"20m", 0x2}};

// Every row but the ESP8266 gets these through the pass at the end of build_table.
const std::map<std::string, std::uint8_t> esp32_size_codes = {
    {"1MB", 0x0},  {"2MB", 0x1},  {"4MB", 0x2},  {"8MB", 0x3},
    {"16MB", 0x4}, {"32MB", 0x5}, {"64MB", 0x6}, {"128MB", 0x7}};

const std::map<std::string, std::uint8_t> esp8266_size_codes = {
    {"256KB", 0x1}, {"512KB", 0x0},  {"1MB", 0x2}, {"2MB", 0x3}, {"2MB-c1", 0x5},
    {"4MB", 0x4},   {"4MB-c1", 0x6}, {"8MB", 0x8}, {"16MB", 0x9}};

// The key purposes every chip with key blocks shares, plus each chip's own.
std::map<int, const char*> key_purposes_with(std::map<int, const char*> own) {
    // insert keeps any key already present, so a chip's own name would win a clash. The chip maps
    // use only values 1 to 3, which the shared set leaves free.
    own.insert({{0, "USER/EMPTY"},
                {4, "XTS_AES_128_KEY"},
                {5, "HMAC_DOWN_ALL"},
                {6, "HMAC_DOWN_JTAG"},
                {7, "HMAC_DOWN_DIGITAL_SIGNATURE"},
                {8, "HMAC_UP"},
                {9, "SECURE_BOOT_DIGEST0"},
                {10, "SECURE_BOOT_DIGEST1"},
                {11, "SECURE_BOOT_DIGEST2"}});
    return own;
}

const std::map<int, const char*> s_series_key_purposes =
    key_purposes_with({{1, "RESERVED"}, {2, "XTS_AES_256_KEY_1"}, {3, "XTS_AES_256_KEY_2"}});
const std::map<int, const char*> c_series_key_purposes = key_purposes_with({{1, "RESERVED"}});
const std::map<int, const char*> esp32h2_key_purposes =
    key_purposes_with({{1, "ECDSA_KEY"}, {2, "XTS_AES_256_KEY_1"}, {3, "XTS_AES_256_KEY_2"}});

// The first word's top byte goes low and the second word's 24 low bits go above it: 0xAB000000 and
// 0x00123456 give 0x123456AB.
std::optional<std::uint32_t> esp8266_efuse_chip_id(const RegisterReader& read) {
    const std::uint32_t r0 = read(0x3FF00050);
    const std::uint32_t r1 = read(0x3FF00054);
    return (r0 >> 24) | ((r1 & 0xFFFFFF) << 8);
}

// The ESP32 ROM times its UART from the drifting 8 MHz clock.
std::uint64_t esp32_rom_baud_value(const RegisterReader& read, std::uint32_t baud, int) {
    // The ROM clock in Hz is the 25-bit calibration field times the 8-bit CK8M field times 15625 /
    // 40.
    const std::uint64_t calibration = (read(0x3FF5F06C) >> 7) & 0x1FFFFFF;
    const std::uint64_t ck8m = read(0x3FF5A010) & 0xFF;
    const std::uint64_t rom_frequency = calibration * 15625 * ck8m / 40;
    // A zero reading returns the rate unscaled rather than 0.
    if (rom_frequency == 0) {
        return baud;
    }
    // Scales by measured over nominal clock, where nominal is 40 MHz above 33 MHz and 26 MHz
    // otherwise: 115200 with 41,000,000 Hz gives 118080.
    const std::uint64_t valid = rom_frequency > 33000000 ? 40000000 : 26000000;
    return baud * rom_frequency / valid;
}

// The ESP32-C2 ROM assumes a 40 MHz crystal.
std::uint64_t esp32c2_rom_baud_value(const RegisterReader&, std::uint32_t baud, int crystal_mhz) {
    // Only a 26 MHz crystal scales the rate, by 40/26 truncated: 115200 becomes 177230.
    return crystal_mhz == 26 ? std::uint64_t{baud} * 40 / 26 : baud;
}

std::optional<SpiPins> esp32_efuse_spi_pins(const RegisterReader& read) {
    // One word packs four 5-bit pin numbers, clk in the lowest bits; HD is bits 4 to 8 of another
    // word.
    const std::uint32_t pads = read(0x3FF5A014);
    SpiPins pins;
    pins.clk = pads & 0x1F;
    pins.q = (pads >> 5) & 0x1F;
    pins.d = (pads >> 10) & 0x1F;
    pins.cs = (pads >> 15) & 0x1F;
    pins.hd = (read(0x3FF5A00C) >> 4) & 0x1F;
    // All five zero counts as no eFuse pin setting.
    if ((pins.clk | pins.q | pins.d | pins.cs | pins.hd) == 0) {
        return std::nullopt;
    }
    return pins;
}

// Push order is the order every lookup scans and supported_chip_keys lists, so the first matching
// row wins.
std::vector<ChipInfo> build_table() {
    std::vector<ChipInfo> table;

    ChipInfo esp8266{};
    esp8266.key = "esp8266";
    esp8266.name = "ESP8266";
    // Only the ESP8266, ESP32 and ESP32-S2 rows set a magic. chip_by_magic matches on it, and
    // having one makes chip_by_id skip the row.
    esp8266.magic = 0xFFF0C101;
    esp8266.rom_changes_baud = false;
    esp8266.rom_computes_md5 = false;
    esp8266.rom_inflates = false;
    esp8266.attach_with_flash_begin = true;
    esp8266.begin_takes_encrypt_word = false;
    esp8266.begin_over_erases = true;
    esp8266.bootloader_offset = 0x0;
    // The only row with an 8-byte image header; the rest keep 24.
    esp8266.image_header_length = 8;
    esp8266.flash_size_codes = &esp8266_size_codes;
    esp8266.efuse_chip_id = esp8266_efuse_chip_id;
    esp8266.spi = {0x60000200, 0x6000021C, 0x60000220, 0x60000224, 0, 0, 0x60000240};
    esp8266.frequencies = common_frequencies;
    esp8266.describe = describe_esp8266;
    esp8266.stub = &stub_esp8266;
    esp8266.rom_attaches_for_stub = true;
    esp8266.image = &esp8266_image_layout;
    table.push_back(esp8266);

    ChipInfo esp32{};
    esp32.key = "esp32";
    esp32.name = "ESP32";
    esp32.chip_id = 0;
    esp32.magic = 0x00F01D83;
    esp32.begin_takes_encrypt_word = false;
    esp32.bootloader_offset = 0x1000;
    esp32.spi = {0x3FF42000, 0x3FF4201C, 0x3FF42020, 0x3FF42024,
                 0x3FF42028, 0x3FF4202C, 0x3FF42080};
    // With the revision-3 bit below, secure_boot_bit_for(300) gives 5 and secure_boot_bit_for(100)
    // gives 4. Manual-encryption disable shares this word at bit 7.
    esp32.security = {0x3FF5A018, 4, 0x3FF5A000, 20, 7, 0x3FF5A018, 7};
    esp32.secure_boot_bit_from_revision_3 = 5;
    esp32.frequencies = common_frequencies;
    esp32.describe = describe_esp32;
    esp32.rom_baud_value = esp32_rom_baud_value;
    esp32.efuse_spi_pins = esp32_efuse_spi_pins;
    esp32.rom_reads_flash_slowly = true;
    esp32.stub = &stub_esp32;
    esp32.rom_attaches_for_stub = true;
    esp32.image = &esp32_image_layout;
    table.push_back(esp32);

    ChipInfo esp32s2{};
    esp32s2.key = "esp32s2";
    esp32s2.name = "ESP32-S2";
    esp32s2.chip_id = 2;
    esp32s2.magic = 0x000007C6;
    // The only row that clears this, so chip_without_security_chip_id always returns ESP32-S2.
    esp32s2.security_info_has_chip_id = false;
    esp32s2.bootloader_offset = 0x1000;
    esp32s2.spi = spi_registers(0x3F402000);
    // Matches security_registers(0x3F41A030) except that manual-encryption disable is bit 19, not
    // 20.
    esp32s2.security = {0x3F41A038, 20, 0x3F41A034, 18, 3, 0x3F41A030, 19};
    esp32s2.frequencies = common_frequencies;
    esp32s2.usb_console_address = 0x3FFFFD14;
    esp32s2.usb_otg_console = 2;
    // The super watchdog entries stay zero: only the RTC watchdog.
    esp32s2.watchdog = {0x3F408094, 0x3F408098, 0x3F4080AC, 0, 0, 0, 0};
    esp32s2.resets_with_watchdog = true;
    esp32s2.usb_otg_strap_register = 0x3F404038;
    esp32s2.usb_otg_option_register = 0x3F408128;
    esp32s2.describe = describe_esp32s2;
    esp32s2.stub = &stub_esp32s2;
    esp32s2.rom_attaches_for_stub = true;
    esp32s2.key_purposes = &s_series_key_purposes;
    esp32s2.image = &esp32s2_image_layout;
    table.push_back(esp32s2);

    ChipInfo esp32s3{};
    esp32s3.key = "esp32s3";
    esp32s3.name = "ESP32-S3";
    esp32s3.chip_id = 9;
    esp32s3.spi = spi_registers(0x60002000);
    esp32s3.security = security_registers(0x60007030);
    esp32s3.frequencies = common_frequencies;
    esp32s3.force_download_register = 0x6000812C;
    esp32s3.usb_console_address = 0x3FCEF14C;
    esp32s3.usb_otg_console = 3;
    esp32s3.usb_jtag_console = 4;
    esp32s3.watchdog = {0x60008098, 0x6000809C, 0x600080B0, 0x600080B4,
                        1u << 31,   0x600080B8, 0x8F1D312A};
    esp32s3.resets_with_watchdog = true;
    esp32s3.usb_otg_strap_register = 0x60004038;
    esp32s3.usb_otg_option_register = 0x6000812C;
    esp32s3.describe = describe_esp32s3;
    esp32s3.stub = &stub_esp32s3;
    esp32s3.rom_attaches_for_stub = true;
    // Bit 9 of this word flags octal flash, which the stub cannot drive.
    esp32s3.octal_flash_efuse_address = 0x6000703C;
    esp32s3.octal_flash_efuse_bit = 9;
    esp32s3.stub_needs_3_byte_addresses = true;
    esp32s3.key_purposes = &s_series_key_purposes;
    esp32s3.image = &esp32s3_image_layout;
    table.push_back(esp32s3);

    ChipInfo esp32c3{};
    esp32c3.key = "esp32c3";
    esp32c3.name = "ESP32-C3";
    esp32c3.chip_id = 5;
    esp32c3.spi = spi_registers(0x60002000);
    esp32c3.security = {0x60008838, 20, 0x60008834, 18, 3, 0x60008830, 20};
    esp32c3.frequencies = common_frequencies;
    esp32c3.usb_console_address = 0x3FCDF078;
    // usb_console_address_for(100) gives 0x3FCDF07C and usb_console_address_for(101) gives
    // 0x3FCDF078. Rows left at 0 always get usb_console_address for non-negative revisions.
    esp32c3.usb_console_moved_at_revision = 101;
    esp32c3.usb_console_address_before_move = 0x3FCDF07C;
    esp32c3.usb_jtag_console = 3;
    esp32c3.watchdog = {0x60008090, 0x60008094, 0x600080A8, 0x600080AC,
                        1u << 31,   0x600080B0, 0x8F1D312A};
    esp32c3.resets_with_watchdog = true;
    esp32c3.describe = describe_esp32c3;
    esp32c3.stub = &stub_esp32c3;
    esp32c3.key_purposes = &c_series_key_purposes;
    esp32c3.image = &esp32c3_image_layout;
    table.push_back(esp32c3);

    ChipInfo esp32c6{};
    esp32c6.key = "esp32c6";
    esp32c6.name = "ESP32-C6";
    esp32c6.chip_id = 13;
    esp32c6.spi = spi_registers(0x60003000);
    esp32c6.security = security_registers(0x600B0830);
    esp32c6.frequencies = {{"80m", 0x0}, {"40m", 0x0}, {"20m", 0x2}};
    esp32c6.usb_console_address = 0x4087F580;
    esp32c6.usb_jtag_console = 3;
    esp32c6.watchdog = {0x600B1C00, 0x600B1C04, 0x600B1C18, 0x600B1C1C,
                        1u << 18,   0x600B1C20, 0x50D83AA1};
    esp32c6.describe = describe_esp32c6;
    esp32c6.stub = &stub_esp32c6;
    esp32c6.key_purposes = &c_series_key_purposes;
    esp32c6.image = &esp32c6_image_layout;
    table.push_back(esp32c6);

    ChipInfo esp32h2{};
    esp32h2.key = "esp32h2";
    esp32h2.name = "ESP32-H2";
    esp32h2.chip_id = 16;
    esp32h2.spi = spi_registers(0x60003000);
    esp32h2.security = security_registers(0x600B0830);
    esp32h2.frequencies = {{"48m", 0xF}, {"24m", 0x0}, {"16m", 0x1}, {"12m", 0x2}};
    esp32h2.usb_console_address = 0x4084FEFC;
    esp32h2.usb_jtag_console = 3;
    // Like the C6 row, but from write_protect onward each register sits 4 bytes higher.
    esp32h2.watchdog = {0x600B1C00, 0x600B1C04, 0x600B1C1C, 0x600B1C20,
                        1u << 18,   0x600B1C24, 0x50D83AA1};
    esp32h2.describe = describe_esp32h2;
    esp32h2.stub = &stub_esp32h2;
    esp32h2.key_purposes = &esp32h2_key_purposes;
    esp32h2.image = &esp32c6_image_layout;
    table.push_back(esp32h2);

    ChipInfo esp32c2{};
    esp32c2.key = "esp32c2";
    esp32c2.watchdog = {0x60008084, 0x60008088, 0x6000809C, 0, 0, 0, 0};
    esp32c2.resets_with_watchdog = true;
    esp32c2.name = "ESP32-C2";
    esp32c2.chip_id = 12;
    esp32c2.spi = spi_registers(0x60002000);
    // All three fields share one word: secure boot at bit 21, crypt count from bit 18, and
    // manual-encryption disable at bit 6.
    esp32c2.security = {0x60008830, 21, 0x60008830, 18, 3, 0x60008830, 6};
    esp32c2.frequencies = {{"60m", 0xF}, {"30m", 0x0}, {"20m", 0x1}, {"15m", 0x2}};
    esp32c2.baud_change_in_secure_download = false;
    esp32c2.describe = describe_esp32c2;
    esp32c2.rom_baud_value = esp32c2_rom_baud_value;
    esp32c2.stub = &stub_esp32c2;
    esp32c2.image = &esp32c2_image_layout;
    table.push_back(esp32c2);

    // Runs once every row is pushed; only the ESP8266 has set its own codes.
    for (ChipInfo& chip : table) {
        if (chip.flash_size_codes == nullptr) {
            chip.flash_size_codes = &esp32_size_codes;
        }
    }
    return table;
}

}  // namespace

const std::vector<ChipInfo>& chip_table() {
    // A function-local static, built on the first call with C++11's thread-safe initialisation.
    static const std::vector<ChipInfo> table = build_table();
    return table;
}

const ChipInfo* chip_by_key(const std::string& key) {
    for (const ChipInfo& chip : chip_table()) {
        if (key == chip.key) {
            return &chip;
        }
    }
    return nullptr;
}

// Rows without chip_id never compare equal, so the ESP8266 cannot match. ESP32's id 0 is skipped
// because of its magic, so chip_by_id(0) returns nullptr.
const ChipInfo* chip_by_id(std::uint32_t chip_id) {
    for (const ChipInfo& chip : chip_table()) {
        // ESP32 and S2 are told apart by their magic value, not by this id.
        if (chip.chip_id == chip_id && !chip.magic) {
            return &chip;
        }
    }
    return nullptr;
}

// A nullopt magic never equals a number, so rows other than those three never match here.
const ChipInfo* chip_by_magic(std::uint32_t magic) {
    for (const ChipInfo& chip : chip_table()) {
        if (chip.magic == magic) {
            return &chip;
        }
    }
    return nullptr;
}

const ChipInfo& chip_without_security_chip_id() {
    for (const ChipInfo& chip : chip_table()) {
        if (!chip.security_info_has_chip_id) {
            return chip;
        }
    }
    throw FatalError("No chip answers security info without a chip id.");
}

std::vector<std::string> supported_chip_keys() {
    std::vector<std::string> keys;
    for (const ChipInfo& chip : chip_table()) {
        keys.push_back(chip.key);
    }
    return keys;
}

// Returns nullopt for any id not listed, including ids that have table rows.
std::optional<std::string> unsupported_chip_name(std::uint32_t chip_id) {
    switch (chip_id) {
        case 4:
            return "ESP32-S3(beta2)";
        case 7:
            return "ESP32-C6(beta)";
        case 10:
            return "ESP32-H2(beta1)";
        case 14:
            return "ESP32-H2(beta2)";
        case 17:
            return "ESP32-C5(beta3)";
        case 18:
            return "ESP32-P4";
        case 20:
            return "ESP32-C61";
        case 23:
            return "ESP32-C5";
        case 25:
            return "ESP32-H21";
        case 28:
            return "ESP32-H4";
        default:
            return std::nullopt;
    }
}

// {0x24, 0x0A, 0xC4} gives "24:0a:c4"; an empty vector gives an empty string.
std::string format_mac(const std::vector<std::uint8_t>& bytes) {
    std::string text;
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        text += (i > 0 ? ":" : "") + format("%02x", bytes[i]);
    }
    return text;
}

int estimate_crystal_mhz(std::uint32_t divider_register, std::uint32_t host_baud, int divider,
                         std::string* warning) {
    // Only the low 20 register bits count: 115200 baud, 347 there and divider 1 give 39.97 MHz.
    const double estimate = static_cast<double>(host_baud) * (divider_register & 0xFFFFF) / 1e6 /
                            static_cast<double>(divider);
    // Gives 48 above 45, 40 above 33, else 26; 39.97 becomes 40.
    const int normalised = estimate > 45 ? 48 : (estimate > 33 ? 40 : 26);
    // Warns only when given a string and the estimate is more than 1 MHz off; otherwise *warning
    // is left untouched.
    if (warning != nullptr && std::abs(estimate - normalised) > 1) {
        *warning = format(
            "WARNING: Detected crystal freq %.2fMHz is quite different to normalized freq %dMHz. "
            "Unsupported crystal in use?",
            estimate, normalised);
    }
    return normalised;
}

}  // namespace esptool
