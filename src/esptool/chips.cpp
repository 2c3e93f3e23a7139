/*
 * Builds one fixed table of the supported chips, each entry giving its key, display name,
 * identifying id or magic value, SPI and security register addresses, flash frequency codes and
 * describe function. Lookups by key, chip id or magic value return a pointer into that table, or
 * nullptr when nothing matches. Ids of chips that are recognised but absent from the table map to
 * a printable name instead. Two small helpers format a MAC address and round a measured crystal
 * frequency to a standard value.
 */
#include "chips.h"

#include <cmath>
#include <cstdio>

#include "chip_descriptions.h"

namespace esptool {

namespace {

// Derives seven addresses at fixed offsets from the base, the first being the base itself; for
// example, base 0x60002000 gives 0x60002018 as the second and 0x60002058 as the last.
SpiRegisters spi_registers(std::uint32_t base) {
    // ESP32-S2 and later share one layout.
    return {base, base + 0x18, base + 0x1C, base + 0x20, base + 0x24, base + 0x28, base + 0x58};
}

// Takes addresses at base+8, base+4 and base, paired with the same fixed numbers for every chip
// that uses it; chips with different numbers write out their values instead.
SecurityRegisters security_registers(std::uint32_t base) {
    // S2 and later keep the three fields at the same offsets of their eFuse block.
    return {base + 0x8, 20, base + 0x4, 18, 3, base, 20};
}

// Shared by chips whose speed names and codes agree; C6, H2 and C2 give their own lists.
const std::vector<FrequencyCode> common_frequencies = {
    {"80m", 0xF}, {"40m", 0x0}, {"26m", 0x1}, {"20m", 0x2}};

std::vector<ChipInfo> build_table() {
    std::vector<ChipInfo> table;

    // Each entry starts value-initialised with {}, so any field a chip does not set keeps
    // ChipInfo's default.
    ChipInfo esp8266{};
    esp8266.key = "esp8266";
    esp8266.name = "ESP8266";
    esp8266.magic = 0xFFF0C101;
    esp8266.is_esp8266 = true;
    esp8266.begin_takes_encrypt_word = false;
    esp8266.bootloader_offset = 0x0;
    esp8266.spi = {0x60000200, 0x6000021C, 0x60000220, 0x60000224, 0, 0, 0x60000240};
    esp8266.frequencies = common_frequencies;
    esp8266.describe = describe_esp8266;
    table.push_back(esp8266);

    // ESP8266, ESP32 and ESP32-S2 set a magic value, which keeps them out of chip_by_id; only
    // chip_by_magic finds them.
    ChipInfo esp32{};
    esp32.key = "esp32";
    esp32.name = "ESP32";
    esp32.chip_id = 0;
    esp32.magic = 0x00F01D83;
    esp32.begin_takes_encrypt_word = false;
    esp32.bootloader_offset = 0x1000;
    esp32.spi = {0x3FF42000, 0x3FF4201C, 0x3FF42020, 0x3FF42024,
                 0x3FF42028, 0x3FF4202C, 0x3FF42080};
    esp32.security = {0x3FF5A018, 4, 0x3FF5A000, 20, 7, 0x3FF5A018, 7};
    esp32.frequencies = common_frequencies;
    esp32.describe = describe_esp32;
    table.push_back(esp32);

    ChipInfo esp32s2{};
    esp32s2.key = "esp32s2";
    esp32s2.name = "ESP32-S2";
    esp32s2.chip_id = 2;
    esp32s2.magic = 0x000007C6;
    esp32s2.bootloader_offset = 0x1000;
    esp32s2.spi = spi_registers(0x3F402000);
    esp32s2.security = {0x3F41A038, 20, 0x3F41A034, 18, 3, 0x3F41A030, 19};
    esp32s2.frequencies = common_frequencies;
    esp32s2.usb_console_address = 0x3FFFFD14;
    esp32s2.usb_otg_console = 2;
    esp32s2.describe = describe_esp32s2;
    table.push_back(esp32s2);

    ChipInfo esp32s3{};
    esp32s3.key = "esp32s3";
    esp32s3.name = "ESP32-S3";
    esp32s3.chip_id = 9;
    esp32s3.spi = spi_registers(0x60002000);
    esp32s3.security = security_registers(0x60007030);
    esp32s3.frequencies = common_frequencies;
    esp32s3.usb_console_address = 0x3FCEF14C;
    esp32s3.usb_otg_console = 3;
    esp32s3.usb_jtag_console = 4;
    esp32s3.describe = describe_esp32s3;
    table.push_back(esp32s3);

    ChipInfo esp32c3{};
    esp32c3.key = "esp32c3";
    esp32c3.name = "ESP32-C3";
    esp32c3.chip_id = 5;
    esp32c3.spi = spi_registers(0x60002000);
    esp32c3.security = {0x60008838, 20, 0x60008834, 18, 3, 0x60008830, 20};
    esp32c3.frequencies = common_frequencies;
    esp32c3.usb_console_address = 0x3FCDF078;
    esp32c3.usb_jtag_console = 3;
    esp32c3.describe = describe_esp32c3;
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
    esp32c6.describe = describe_esp32c6;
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
    esp32h2.describe = describe_esp32h2;
    table.push_back(esp32h2);

    ChipInfo esp32c2{};
    esp32c2.key = "esp32c2";
    esp32c2.name = "ESP32-C2";
    esp32c2.chip_id = 12;
    esp32c2.spi = spi_registers(0x60002000);
    esp32c2.security = {0x60008830, 21, 0x60008830, 18, 3, 0x60008830, 6};
    esp32c2.frequencies = {{"60m", 0xF}, {"30m", 0x0}, {"20m", 0x1}, {"15m", 0x2}};
    esp32c2.describe = describe_esp32c2;
    table.push_back(esp32c2);

    return table;
}

}  // namespace

// The function-local static builds the table once, on the first call. It is never changed
// afterwards, so pointers returned by the lookups stay valid for the rest of the program.
const std::vector<ChipInfo>& chip_table() {
    static const std::vector<ChipInfo> table = build_table();
    return table;
}

// Exact, case-sensitive comparison; the first entry with a matching key wins.
const ChipInfo* chip_by_key(const std::string& key) {
    for (const ChipInfo& chip : chip_table()) {
        if (key == chip.key) {
            return &chip;
        }
    }
    return nullptr;
}

// A lookup of 0 finds nothing, because ESP32, the entry with that id, has a magic value.
const ChipInfo* chip_by_id(std::uint32_t chip_id) {
    for (const ChipInfo& chip : chip_table()) {
        // ESP32 and S2 are told apart by their magic value, not by this id.
        if (chip.chip_id == chip_id && !chip.magic) {
            return &chip;
        }
    }
    return nullptr;
}

const ChipInfo* chip_by_magic(std::uint32_t magic) {
    for (const ChipInfo& chip : chip_table()) {
        if (chip.magic == magic) {
            return &chip;
        }
    }
    return nullptr;
}

// Names chips that can be detected but have no table entry, so the caller can say which chip it
// found. Any other id, including every id in the table, gives nullopt.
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

// Writes lowercase hex pairs joined by colons, for example {0x24, 0x0A, 0xC4} gives "24:0a:c4";
// empty input gives an empty string. Four chars hold two digits and the NUL.
std::string format_mac(const std::vector<std::uint8_t>& bytes) {
    std::string text;
    char part[4];
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        std::snprintf(part, sizeof part, "%02x", bytes[i]);
        if (i > 0) {
            text += ':';
        }
        text += part;
    }
    return text;
}

int estimate_crystal_mhz(std::uint32_t divider_register, std::uint32_t host_baud, int divider,
                         std::string* warning) {
    // Only the low 20 bits of the register count. For example, at 115200 baud with divider 2, a
    // register value of 694 gives about 39.97 MHz.
    const double estimate = static_cast<double>(host_baud) * (divider_register & 0xFFFFF) / 1e6 /
                            static_cast<double>(divider);
    // Above 45 rounds to 48, above 33 to 40, anything else to 26, so 39.97 becomes 40.
    const int normalised = estimate > 45 ? 48 : (estimate > 33 ? 40 : 26);
    // The warning is written only when a pointer is given and the estimate is more than 1 MHz off;
    // an estimate of 36 becomes 40 and warns. Otherwise *warning is left untouched.
    if (warning != nullptr && std::abs(estimate - normalised) > 1) {
        char text[160];
        std::snprintf(text, sizeof text,
                      "WARNING: Detected crystal freq %.2fMHz is quite different to normalized "
                      "freq %dMHz. Unsupported crystal in use?",
                      estimate, normalised);
        *warning = text;
    }
    return normalised;
}

}  // namespace esptool
