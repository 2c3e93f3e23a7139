/*
 * Builds the readable chip summary for each chip family from its eFuse and clock registers. Each
 * describe_* function reads a few 32-bit words through the caller's RegisterReader, cuts bit
 * fields out of them with bits, and turns package, revision, embedded flash and PSRAM, and
 * calibration codes into a ChipDescription's description, feature list, crystal frequency and MAC
 * lines. Unknown codes give an "unknown ..." name or feature rather than an error, except the
 * ESP8266's OUI selector, which throws FatalError. Where a revision is set, it is stored as major
 * * 100 + minor. The crystal is measured with estimate_crystal_mhz against the host baud rate for
 * the ESP8266, ESP32 and ESP32-C2, and fixed for the other families.
 */
#include "esptool/loader/chip_descriptions.h"

#include <cstdio>
#include <map>

#include "esptool/base/errors.h"

namespace esptool {

namespace {

// Inclusive field from bit `high` down to bit `low`, e.g. bits(0xABCD, 7, 4) shifts to 0xABC and
// masks to 0xC.
std::uint32_t bits(std::uint32_t word, int high, int low) {
    return (word >> low) & ((1u << (high - low + 1)) - 1);
}

// E.g. (3, 1) gives "(revision v3.1)".
std::string revision_text(int major, int minor) {
    return "(revision v" + std::to_string(major) + "." + std::to_string(minor) + ")";
}

// Returns the table's name for key, or `otherwise` when the key is absent.
std::string lookup(const std::map<std::uint32_t, const char*>& names, std::uint32_t key,
                   const char* otherwise) {
    auto found = names.find(key);
    return found == names.end() ? otherwise : found->second;
}

// The six-byte MAC most chips keep in two eFuse words: m1's low half, then m0.
std::vector<std::uint8_t> mac_from_words(std::uint32_t m0, std::uint32_t m1) {
    // E.g. m0 0x11223344 and m1 0x5566 give bytes 55 66 11 22 33 44; m1's upper half is ignored
    // here.
    return {static_cast<std::uint8_t>(m1 >> 8),  static_cast<std::uint8_t>(m1),
            static_cast<std::uint8_t>(m0 >> 24), static_cast<std::uint8_t>(m0 >> 16),
            static_cast<std::uint8_t>(m0 >> 8),  static_cast<std::uint8_t>(m0)};
}

// The second MAC word is the one right after m0_address.
std::vector<std::string> base_mac_lines(const RegisterReader& read, std::uint32_t m0_address) {
    return {"MAC: " + format_mac(mac_from_words(read(m0_address), read(m0_address + 4)))};
}

// C6 and H2 also print the EUI-64 built around the two MAC_EXT bytes.
std::vector<std::string> eui64_mac_lines(const RegisterReader& read, std::uint32_t m0_address) {
    // The upper half of m1, unused by mac_from_words, holds the two extension bytes; they go in
    // the middle of the EUI-64, between base bytes 0-2 and 3-5. E.g. m1 0xAABB5566 with m0
    // 0x11223344 gives 55 66 11 AA BB 22 33 44.
    const std::uint32_t m1 = read(m0_address + 4);
    const std::vector<std::uint8_t> base = mac_from_words(read(m0_address), m1);
    const std::vector<std::uint8_t> ext = {static_cast<std::uint8_t>(m1 >> 24),
                                           static_cast<std::uint8_t>(m1 >> 16)};
    const std::vector<std::uint8_t> eui = {base[0], base[1], base[2], ext[0],
                                           ext[1],  base[3], base[4], base[5]};
    return {"MAC: " + format_mac(eui), "BASE MAC: " + format_mac(base),
            "MAC_EXT: " + format_mac(ext)};
}

// Vendor 5's name differs per chip, so the caller passes it; an unknown vendor gives " ()".
std::string flash_vendor_suffix(std::uint32_t vendor, const char* fifth) {
    const std::map<std::uint32_t, const char*> vendors = {
        {1, "XMC"}, {2, "GD"}, {3, "FM"}, {4, "TT"}, {5, fifth}};
    return " (" + lookup(vendors, vendor, "") + ")";
}

}  // namespace

// Reads four consecutive eFuse words. A nonzero r3 supplies the first three MAC bytes; otherwise
// bits 23..16 of r1 choose one of two fixed prefixes and any other value throws. The last three
// bytes come from r1's low 16 bits and r0's top byte. The crystal estimate is called with 2 here,
// where the ESP32 and ESP32-C2 pass 1.
ChipDescription describe_esp8266(const RegisterReader& read, std::uint32_t host_baud) {
    const std::uint32_t r0 = read(0x3FF00050);
    const std::uint32_t r1 = read(0x3FF00054);
    const std::uint32_t r2 = read(0x3FF00058);
    const std::uint32_t r3 = read(0x3FF0005C);
    ChipDescription chip;
    // The ESP8285 (flash in package) marks itself in two eFuse bits.
    const bool is_8285 = (r0 & (1u << 4)) != 0 || (r2 & (1u << 16)) != 0;
    chip.description = is_8285 ? "ESP8285" : "ESP8266EX";
    chip.features = {"WiFi"};
    if (is_8285) {
        chip.features.push_back("Embedded Flash");
    }
    chip.crystal_mhz = estimate_crystal_mhz(read(0x60000014), host_baud, 2, &chip.crystal_warning);
    std::vector<std::uint8_t> oui;
    if (r3 != 0) {
        oui = {static_cast<std::uint8_t>(r3 >> 16), static_cast<std::uint8_t>(r3 >> 8),
               static_cast<std::uint8_t>(r3)};
    } else if (bits(r1, 23, 16) == 0) {
        oui = {0x18, 0xFE, 0x34};
    } else if (bits(r1, 23, 16) == 1) {
        oui = {0xAC, 0xD0, 0x74};
    } else {
        throw FatalError("Unknown OUI");
    }
    oui.push_back(static_cast<std::uint8_t>(r1 >> 8));
    oui.push_back(static_cast<std::uint8_t>(r1));
    oui.push_back(static_cast<std::uint8_t>(r0 >> 24));
    chip.mac_lines = {"MAC: " + format_mac(oui)};
    return chip;
}

ChipDescription describe_esp32(const RegisterReader& read, std::uint32_t host_baud) {
    auto efuse = [&](int word) { return read(0x3FF5A000 + 4 * word); };
    const std::uint32_t w3 = efuse(3);
    const std::uint32_t w4 = efuse(4);
    const std::uint32_t w5 = efuse(5);
    const std::uint32_t w6 = efuse(6);
    // Four-bit package: bits 11..9 of word 3 below bit 2 as the fourth bit, e.g. 5 with bit 2
    // clear gives 5, a PICO part.
    const std::uint32_t package = bits(w3, 11, 9) + (bits(w3, 2, 2) << 3);
    // Three bits from separate registers form a 0..7 code; only 0, 1, 3 and 7 name majors 0 to 3,
    // and any other code reads as major 0. E.g. all three set gives 7, major 3.
    const std::uint32_t combined =
        bits(read(0x3FF6607C), 31, 31) * 4 + bits(w5, 20, 20) * 2 + bits(w3, 15, 15);
    const std::map<std::uint32_t, int> majors = {{0, 0}, {1, 1}, {3, 2}, {7, 3}};
    const int major = majors.count(combined) ? majors.at(combined) : 0;
    const int minor = static_cast<int>(bits(w5, 25, 24));
    const bool single_core = bits(w3, 0, 0) != 0;
    // Major 3 selects the -V3 names for packages 0, 1 and 5.
    const bool v3 = major == 3;

    std::string name;
    switch (package) {
        case 0:
            name = single_core ? "S0WDQ6" : (v3 ? "D0WDQ6-V3" : "D0WDQ6");
            break;
        case 1:
            name = single_core ? "S0WD" : (v3 ? "D0WD-V3" : "D0WD");
            break;
        case 2:
            name = "D2WD";
            break;
        case 4:
            name = "U4WDH";
            break;
        case 5:
            name = v3 ? "PICO-V3" : "PICO-D4";
            break;
        case 6:
            name = "PICO-V3-02";
            break;
        case 7:
            name = "D0WDR2-V3";
            break;
        // Packages 3 and 8 to 15 leave name empty, giving "unknown ESP32".
        default:
            break;
    }
    ChipDescription chip;
    chip.revision = major * 100 + minor;
    chip.description = (name.empty() ? std::string("unknown ESP32") : "ESP32-" + name) + " " +
                       revision_text(major, minor);
    chip.features = {"WiFi"};
    // BT is listed only when bit 1 of word 3 is clear; a speed is listed only when bit 13 is set,
    // bit 12 then choosing 160MHz over 240MHz.
    if (bits(w3, 1, 1) == 0) {
        chip.features.push_back("BT");
    }
    chip.features.push_back(single_core ? "Single Core" : "Dual Core");
    if (bits(w3, 13, 13)) {
        chip.features.push_back(bits(w3, 12, 12) ? "160MHz" : "240MHz");
    }
    if (package == 2 || package == 4 || package == 5 || package == 6) {
        chip.features.push_back("Embedded Flash");
    }
    if (package == 6) {
        chip.features.push_back("Embedded PSRAM");
    }
    if (bits(w4, 12, 8) != 0) {
        chip.features.push_back("VRef calibration in efuse");
    }
    if (bits(w3, 14, 14)) {
        chip.features.push_back("BLK3 partially reserved");
    }
    // Two bits index the four entries, so the index is always in range.
    const char* schemes[] = {"None", "3/4", "Repeat (UNSUPPORTED)",
                             "None (may contain encoding data)"};
    chip.features.push_back(std::string("Coding Scheme ") + schemes[bits(w6, 1, 0)]);
    chip.crystal_mhz = estimate_crystal_mhz(read(0x3FF40014), host_baud, 1, &chip.crystal_warning);
    // The MAC comes from eFuse words 1 and 2 in the layout mac_from_words reads.
    const std::uint32_t w1 = efuse(1);
    const std::uint32_t w2 = efuse(2);
    chip.mac_lines = {"MAC: " + format_mac(mac_from_words(w1, w2))};
    return chip;
}

// The host baud is unused because the crystal is fixed at 40 MHz.
ChipDescription describe_esp32s2(const RegisterReader& read, std::uint32_t) {
    constexpr std::uint32_t block1 = 0x3F41A044;
    constexpr std::uint32_t block2 = 0x3F41A05C;
    const std::uint32_t w3 = read(block1 + 12);
    const std::uint32_t w4 = read(block1 + 16);
    const int major = static_cast<int>(bits(w3, 19, 18));
    // Bit 20 of word 3 is the minor's high bit above bits 6..4 of word 4, e.g. 1 and 2 give minor
    // 10.
    const int minor = static_cast<int>((bits(w3, 20, 20) << 3) + bits(w4, 6, 4));
    const std::uint32_t flash = bits(w3, 24, 21);
    const std::uint32_t psram = bits(w3, 31, 28);
    const std::uint32_t calibration = bits(read(block2 + 16), 6, 4);
    ChipDescription chip;
    chip.revision = major * 100 + minor;
    // Flash and PSRAM codes combine as flash + 100 * psram, e.g. flash 2 and psram 0 give 2,
    // "ESP32-S2FH4", and flash 2 with psram 1 give 102, "ESP32-S2FNR2".
    chip.description = lookup({{0, "ESP32-S2"},
                               {1, "ESP32-S2FH2"},
                               {2, "ESP32-S2FH4"},
                               {100, "ESP32-S2R2"},
                               {102, "ESP32-S2FNR2"}},
                              flash + 100 * psram, "unknown ESP32-S2") +
                       " " + revision_text(major, minor);
    chip.features = {
        "WiFi",
        lookup({{0, "No Embedded Flash"}, {1, "Embedded Flash 2MB"}, {2, "Embedded Flash 4MB"}},
               flash, "Unknown Embedded Flash"),
        lookup({{0, "No Embedded PSRAM"}, {1, "Embedded PSRAM 2MB"}, {2, "Embedded PSRAM 4MB"}},
               psram, "Unknown Embedded PSRAM"),
        lookup({{0, "No calibration in BLK2 of efuse"},
                {1, "ADC and temperature sensor calibration in BLK2 of efuse V1"},
                {2, "ADC and temperature sensor calibration in BLK2 of efuse V2"}},
               calibration, "Unknown Calibration in BLK2")};
    chip.crystal_mhz = 40;
    chip.mac_lines = base_mac_lines(read, 0x3F41A044);
    return chip;
}

ChipDescription describe_esp32s3(const RegisterReader& read, std::uint32_t) {
    constexpr std::uint32_t block1 = 0x60007044;
    constexpr std::uint32_t block2 = 0x6000705C;
    const std::uint32_t w3 = read(block1 + 12);
    const std::uint32_t w4 = read(block1 + 16);
    const std::uint32_t w5 = read(block1 + 20);
    const std::uint32_t package = bits(w3, 23, 21);
    // Bit 23 of word 5 is the minor's high bit above bits 20..18 of word 3.
    int minor = static_cast<int>((bits(w5, 23, 23) << 3) + bits(w3, 20, 18));
    int major = static_cast<int>(bits(w5, 25, 24));
    const std::uint32_t block_major = bits(read(block2 + 16), 1, 0);
    const std::uint32_t block_minor = bits(w3, 26, 24);
    // ECO0 chips report a misleading revision; esptool maps them to v0.0.
    if ((minor & 7) == 0 && block_major == 1 && block_minor == 1) {
        major = 0;
        minor = 0;
    }
    const std::uint32_t flash = bits(w3, 29, 27);
    const std::uint32_t flash_vendor = bits(w4, 2, 0);
    // Three-bit PSRAM code: bit 19 of word 5 above bits 4..3 of word 4, e.g. 1 and 0 give 4,
    // "Embedded PSRAM 4MB".
    const std::uint32_t psram = (bits(w5, 19, 19) << 2) + bits(w4, 4, 3);
    const std::uint32_t psram_vendor = bits(w4, 8, 7);
    ChipDescription chip;
    chip.revision = major * 100 + minor;
    chip.description = lookup({{0, "ESP32-S3 (QFN56)"}, {1, "ESP32-S3-PICO-1 (LGA56)"}}, package,
                              "unknown ESP32-S3") +
                       " " + revision_text(major, minor);
    chip.features = {"WiFi", "BLE"};
    // Flash and PSRAM are listed only when their code is nonzero; an unknown PSRAM vendor leaves
    // empty parentheses.
    if (flash != 0) {
        chip.features.push_back(lookup({{1, "Embedded Flash 8MB"}, {2, "Embedded Flash 4MB"}},
                                       flash, "Unknown Embedded Flash") +
                                flash_vendor_suffix(flash_vendor, "BY"));
    }
    if (psram != 0) {
        chip.features.push_back(lookup({{1, "Embedded PSRAM 8MB"},
                                        {2, "Embedded PSRAM 2MB"},
                                        {3, "Embedded PSRAM 16MB"},
                                        {4, "Embedded PSRAM 4MB"}},
                                       psram, "Unknown Embedded PSRAM") +
                                " (" + lookup({{1, "AP_3v3"}, {2, "AP_1v8"}}, psram_vendor, "") +
                                ")");
    }
    chip.crystal_mhz = 40;
    chip.mac_lines = base_mac_lines(read, block1);
    return chip;
}

// Package and revision all come from the second word of block 2; only packages 0 and 1 get the
// plain name.
ChipDescription describe_esp32c2(const RegisterReader& read, std::uint32_t host_baud) {
    constexpr std::uint32_t block2 = 0x60008840;
    const std::uint32_t w1 = read(block2 + 4);
    const int major = static_cast<int>(bits(w1, 21, 20));
    const int minor = static_cast<int>(bits(w1, 19, 16));
    const std::uint32_t package = bits(w1, 24, 22);
    ChipDescription chip;
    chip.revision = major * 100 + minor;
    chip.description = std::string(package <= 1 ? "ESP32-C2" : "unknown ESP32-C2") + " " +
                       revision_text(major, minor);
    chip.features = {"WiFi", "BLE"};
    chip.crystal_mhz = estimate_crystal_mhz(read(0x60000014), host_baud, 1, &chip.crystal_warning);
    chip.mac_lines = base_mac_lines(read, 0x60008840);
    return chip;
}

// Package, revision and flash sit at the same bits as on the ESP32-S3, but with no ECO0 remap and
// "ZBIT" as vendor 5.
ChipDescription describe_esp32c3(const RegisterReader& read, std::uint32_t) {
    constexpr std::uint32_t block1 = 0x60008844;
    const std::uint32_t w3 = read(block1 + 12);
    const std::uint32_t w4 = read(block1 + 16);
    const std::uint32_t w5 = read(block1 + 20);
    const std::uint32_t package = bits(w3, 23, 21);
    const int minor = static_cast<int>((bits(w5, 23, 23) << 3) + bits(w3, 20, 18));
    const int major = static_cast<int>(bits(w5, 25, 24));
    const std::uint32_t flash = bits(w3, 29, 27);
    ChipDescription chip;
    chip.revision = major * 100 + minor;
    chip.description = lookup({{0, "ESP32-C3 (QFN32)"},
                               {1, "ESP8685 (QFN28)"},
                               {2, "ESP32-C3 AZ (QFN32)"},
                               {3, "ESP8686 (QFN24)"}},
                              package, "unknown ESP32-C3") +
                       " " + revision_text(major, minor);
    chip.features = {"WiFi", "BLE"};
    if (flash != 0) {
        chip.features.push_back(lookup({{1, "Embedded Flash 4MB"},
                                        {2, "Embedded Flash 2MB"},
                                        {3, "Embedded Flash 1MB"},
                                        {4, "Embedded Flash 8MB"}},
                                       flash, "Unknown Embedded Flash") +
                                flash_vendor_suffix(bits(w4, 2, 0), "ZBIT"));
    }
    chip.crystal_mhz = 40;
    chip.mac_lines = base_mac_lines(read, block1);
    return chip;
}

// Package 0 is named whatever the flash code is; package 1 is named only with flash code 1 or 2.
// The flash feature is always listed, as "Unknown Embedded Flash" when the code is 0.
ChipDescription describe_esp32c6(const RegisterReader& read, std::uint32_t) {
    constexpr std::uint32_t block1 = 0x600B0844;
    const std::uint32_t w3 = read(block1 + 12);
    const std::uint32_t w4 = read(block1 + 16);
    const std::uint32_t package = bits(w3, 26, 24);
    const int major = static_cast<int>(bits(w3, 23, 22));
    const int minor = static_cast<int>(bits(w3, 21, 18));
    const std::uint32_t flash = bits(w4, 2, 0);
    std::string name = "Unknown ESP32-C6";
    if (package == 0) {
        name = "ESP32-C6 (QFN40)";
    } else if (package == 1 && flash == 1) {
        name = "ESP32-C6FH4 (QFN32)";
    } else if (package == 1 && flash == 2) {
        name = "ESP32-C6FH8 (QFN32)";
    }
    ChipDescription chip;
    chip.revision = major * 100 + minor;
    chip.description = name + " " + revision_text(major, minor);
    chip.features = {"Wi-Fi 6",
                     "BT 5 (LE)",
                     "IEEE802.15.4",
                     "Single Core + LP Core",
                     "160MHz",
                     lookup({{1, "Embedded Flash 4MB"}, {2, "Embedded Flash 8MB"}}, flash,
                            "Unknown Embedded Flash")};
    chip.crystal_mhz = 40;
    chip.mac_lines = eui64_mac_lines(read, block1);
    return chip;
}

// Reads at the same address as the ESP32-C6 but takes major and minor from other bits; any nonzero
// value in bits 2..0 of word 4 makes the name unknown, and the crystal is fixed at 32 MHz.
ChipDescription describe_esp32h2(const RegisterReader& read, std::uint32_t) {
    constexpr std::uint32_t block1 = 0x600B0844;
    const std::uint32_t w3 = read(block1 + 12);
    const std::uint32_t w4 = read(block1 + 16);
    const int minor = static_cast<int>(bits(w3, 20, 18));
    const int major = static_cast<int>(bits(w3, 22, 21));
    ChipDescription chip;
    chip.revision = major * 100 + minor;
    chip.description = std::string(bits(w4, 2, 0) == 0 ? "ESP32-H2" : "unknown ESP32-H2") + " " +
                       revision_text(major, minor);
    chip.features = {"BLE", "IEEE802.15.4"};
    chip.crystal_mhz = 32;
    chip.mac_lines = eui64_mac_lines(read, block1);
    return chip;
}

}  // namespace esptool
