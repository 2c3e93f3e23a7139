/*
 * Builds one read-only ImageLayout per chip as namespace-scope constants. Each layout records the
 * address ranges read through the flash cache (irom, drom), the named regions a segment's start
 * address maps to, and the flash size names. The ESP32-family chips share esp32_family, which
 * fills those four fields, and per-chip helpers then set any extra flags on the copy it returns.
 * memory_types_at answers lookups by scanning the region list in order.
 */
#include "esptool/loader/image_layouts.h"

namespace esptool {

namespace {

// Shared by every ESP32-family layout. Namespace-scope objects in one file are initialised in
// order, so defining it above the layout constants means it is built before esp32_family copies
// it.
const std::vector<std::string> esp32_size_order = {"1MB",  "2MB",  "4MB",  "8MB",
                                                   "16MB", "32MB", "64MB", "128MB"};

// Fields left unset keep their defaults: no MMU page sizes (64 KiB only), no segment-end padding
// and no Secure Boot v1.
ImageLayout esp32_family(AddressRange irom, AddressRange drom,
                         std::vector<MemoryType> memory_types) {
    ImageLayout layout;
    layout.irom = irom;
    layout.drom = drom;
    layout.memory_types = std::move(memory_types);
    layout.flash_size_order = esp32_size_order;
    return layout;
}

// drom stays {0, 0}, which contains no address, so is_flash_mapped here tests irom alone.
ImageLayout esp8266_layout() {
    ImageLayout layout;
    layout.esp8266_format = true;
    layout.irom = {0x40200000, 0x40300000};
    layout.memory_types = {{"DPORT", {0x3FF00000, 0x3FF00010}},
                           {"DRAM", {0x3FFE8000, 0x40000000}},
                           {"IRAM", {0x40100000, 0x40108000}},
                           {"IROM", {0x40201010, 0x402E1010}}};
    // Not sorted by size: 512KB precedes 256KB and the -c1 names sit between 4MB and 8MB, because
    // position is what a header's code is matched against.
    layout.flash_size_order = {"512KB",  "256KB",  "1MB", "2MB", "4MB",
                               "2MB-c1", "4MB-c1", "8MB", "16MB"};
    return layout;
}

ImageLayout esp32_layout() {
    // List order is the order of the names memory_types_at returns, and ranges overlap: 0x3FFE0000
    // gets BYTE_ACCESSIBLE, DRAM and DIRAM_DRAM. IROM appears twice over disjoint ranges, and only
    // the second lies in the irom range, so 0x40000000 is named IROM but is not flash-mapped.
    ImageLayout layout = esp32_family({0x400D0000, 0x40400000}, {0x3F400000, 0x3F800000},
                                      {{"PADDING", {0x0, 0x10000}},
                                       {"DROM", {0x3F400000, 0x3F800000}},
                                       {"EXTRAM_DATA", {0x3F800000, 0x3FC00000}},
                                       {"RTC_DRAM", {0x3FF80000, 0x3FF82000}},
                                       {"BYTE_ACCESSIBLE", {0x3FF90000, 0x40000000}},
                                       {"DRAM", {0x3FFAE000, 0x40000000}},
                                       {"DIRAM_DRAM", {0x3FFE0000, 0x3FFFFFFC}},
                                       {"IROM", {0x40000000, 0x40070000}},
                                       {"CACHE_PRO", {0x40070000, 0x40078000}},
                                       {"CACHE_APP", {0x40078000, 0x40080000}},
                                       {"IRAM", {0x40080000, 0x400A0000}},
                                       {"DIRAM_IRAM", {0x400A0000, 0x400BFFFC}},
                                       {"RTC_IRAM", {0x400C0000, 0x400C2000}},
                                       {"IROM", {0x400D0000, 0x40400000}},
                                       {"RTC_DATA", {0x50000000, 0x50002000}}});
    // Only the ESP32 layout sets these two flags; every other chip keeps them false.
    layout.pads_flash_segment_ends = true;
    layout.secure_boot_v1 = true;
    return layout;
}

ImageLayout esp32s3_layout() {
    // MEM_INTERNAL spans 0x3FC88000 to 0x403E2000, so 0x40370000 is named both MEM_INTERNAL and
    // IRAM.
    return esp32_family({0x42000000, 0x44000000}, {0x3C000000, 0x3E000000},
                        {{"PADDING", {0x0, 0x10000}},
                         {"DROM", {0x3C000000, 0x3D000000}},
                         {"EXTRAM_DATA", {0x3D000000, 0x3E000000}},
                         {"RTC_DRAM", {0x600FE000, 0x60100000}},
                         {"BYTE_ACCESSIBLE", {0x3FC88000, 0x3FD00000}},
                         {"MEM_INTERNAL", {0x3FC88000, 0x403E2000}},
                         {"DRAM", {0x3FC88000, 0x3FD00000}},
                         {"IROM_MASK", {0x40000000, 0x4001A100}},
                         {"IRAM", {0x40370000, 0x403E0000}},
                         {"RTC_IRAM", {0x600FE000, 0x60100000}},
                         {"IROM", {0x42000000, 0x42800000}},
                         {"RTC_DATA", {0x50000000, 0x50002000}}});
}

ImageLayout esp32c6_layout() {
    // irom and drom are adjacent halves of 0x42000000 to 0x43000000, while the IROM and DROM names
    // each cover the whole window: 0x42900000 is named DROM and IROM though only drom holds it.
    ImageLayout layout = esp32_family({0x42000000, 0x42800000}, {0x42800000, 0x43000000},
                                      {{"PADDING", {0x0, 0x10000}},
                                       {"DROM", {0x42000000, 0x43000000}},
                                       {"DRAM", {0x40800000, 0x40880000}},
                                       {"BYTE_ACCESSIBLE", {0x40800000, 0x40880000}},
                                       {"DROM_MASK", {0x4004AC00, 0x40050000}},
                                       {"IROM_MASK", {0x40000000, 0x4004AC00}},
                                       {"IROM", {0x42000000, 0x43000000}},
                                       {"IRAM", {0x40800000, 0x40880000}},
                                       {"RTC_IRAM", {0x50000000, 0x50004000}},
                                       {"RTC_DRAM", {0x50000000, 0x50004000}},
                                       {"MEM_INTERNAL2", {0x600FE000, 0x60100000}}});
    // Ascending, as the field requires; the C2 list leaves out 0x2000.
    layout.mmu_page_sizes = {0x2000, 0x4000, 0x8000, 0x10000};
    return layout;
}

ImageLayout esp32c2_layout() {
    ImageLayout layout = esp32_family({0x42000000, 0x42400000}, {0x3C000000, 0x3C400000},
                                      {{"PADDING", {0x0, 0x10000}},
                                       {"DROM", {0x3C000000, 0x3C400000}},
                                       {"DRAM", {0x3FCA0000, 0x3FCE0000}},
                                       {"BYTE_ACCESSIBLE", {0x3FC88000, 0x3FD00000}},
                                       {"DROM_MASK", {0x3FF00000, 0x3FF50000}},
                                       {"IROM_MASK", {0x40000000, 0x40090000}},
                                       {"IROM", {0x42000000, 0x42400000}},
                                       {"IRAM", {0x4037C000, 0x403C0000}}});
    layout.mmu_page_sizes = {0x4000, 0x8000, 0x10000};
    return layout;
}

}  // namespace

// End is exclusive, so on the ESP32 0x40070000 gets CACHE_PRO but not IROM; an address in no range
// yields an empty vector.
std::vector<std::string> ImageLayout::memory_types_at(std::uint32_t address) const {
    std::vector<std::string> names;
    for (const MemoryType& type : memory_types) {
        if (type.range.contains(address)) {
            names.push_back(type.name);
        }
    }
    return names;
}

const ImageLayout esp8266_image_layout = esp8266_layout();
const ImageLayout esp32_image_layout = esp32_layout();
// DROM and EXTRAM_DATA overlap from 0x3F500000, so such an address gets both names, DROM first.
const ImageLayout esp32s2_image_layout =
    esp32_family({0x40080000, 0x40B80000}, {0x3F000000, 0x3F3F0000},
                 {{"PADDING", {0x0, 0x10000}},
                  {"DROM", {0x3F000000, 0x3FF80000}},
                  {"EXTRAM_DATA", {0x3F500000, 0x3FF80000}},
                  {"RTC_DRAM", {0x3FF9E000, 0x3FFA0000}},
                  {"BYTE_ACCESSIBLE", {0x3FF9E000, 0x40000000}},
                  {"MEM_INTERNAL", {0x3FF9E000, 0x40072000}},
                  {"DRAM", {0x3FFB0000, 0x40000000}},
                  {"IROM_MASK", {0x40000000, 0x4001A100}},
                  {"IRAM", {0x40020000, 0x40070000}},
                  {"RTC_IRAM", {0x40070000, 0x40072000}},
                  {"IROM", {0x40080000, 0x40800000}},
                  {"RTC_DATA", {0x50000000, 0x50002000}}});
const ImageLayout esp32s3_image_layout = esp32s3_layout();
// RTC_IRAM and RTC_DRAM share one range, so an address there gets both names, RTC_IRAM first.
const ImageLayout esp32c3_image_layout =
    esp32_family({0x42000000, 0x42800000}, {0x3C000000, 0x3C800000},
                 {{"PADDING", {0x0, 0x10000}},
                  {"DROM", {0x3C000000, 0x3C800000}},
                  {"DRAM", {0x3FC80000, 0x3FCE0000}},
                  {"BYTE_ACCESSIBLE", {0x3FC88000, 0x3FD00000}},
                  {"DROM_MASK", {0x3FF00000, 0x3FF20000}},
                  {"IROM_MASK", {0x40000000, 0x40060000}},
                  {"IROM", {0x42000000, 0x42800000}},
                  {"IRAM", {0x4037C000, 0x403E0000}},
                  {"RTC_IRAM", {0x50000000, 0x50002000}},
                  {"RTC_DRAM", {0x50000000, 0x50002000}},
                  {"MEM_INTERNAL2", {0x600FE000, 0x60100000}}});
const ImageLayout esp32c2_image_layout = esp32c2_layout();
const ImageLayout esp32c6_image_layout = esp32c6_layout();

}  // namespace esptool
