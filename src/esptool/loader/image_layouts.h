#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace esptool {

struct AddressRange {
    std::uint32_t start = 0;
    std::uint32_t end = 0;  // exclusive
    bool contains(std::uint32_t address) const { return address >= start && address < end; }
};

// A name image_info gives the segments that start in `range`.
struct MemoryType {
    const char* name;
    AddressRange range;
};

// What the application image format and esptool's image commands know of a
// chip's memory.
struct ImageLayout {
    // The ESP8266's: no extended header, no digest, its own v1 and v2 files.
    bool esp8266_format = false;
    // Segments loaded here are read through the flash cache, so their file
    // offset must match their address within an MMU page.
    AddressRange irom;
    AddressRange drom;
    // Page sizes the chip's MMU can be set to, ascending; empty: 64 KiB only.
    std::vector<std::uint32_t> mmu_page_sizes;
    // In esptool's order: a segment gets every name whose range holds its start.
    std::vector<MemoryType> memory_types;
    // Names of --flash_size, in the order a header's code is looked up.
    std::vector<std::string> flash_size_order;
    // The ESP32 ROM reads past a flash segment's end into the next page:
    // one ending within 0x24 bytes of a page start is extended past it.
    bool pads_flash_segment_ends = false;
    // --secure-pad (Secure Boot v1) applies to this chip.
    bool secure_boot_v1 = false;
    // The names of every memory type whose range holds `address`.
    std::vector<std::string> memory_types_at(std::uint32_t address) const;
    bool is_flash_mapped(std::uint32_t address) const {
        return irom.contains(address) || drom.contains(address);
    }
};

extern const ImageLayout esp8266_image_layout;
extern const ImageLayout esp32_image_layout;
extern const ImageLayout esp32s2_image_layout;
extern const ImageLayout esp32s3_image_layout;
extern const ImageLayout esp32c3_image_layout;
extern const ImageLayout esp32c2_image_layout;
extern const ImageLayout esp32c6_image_layout;  // the ESP32-H2's too

}  // namespace esptool
