/*
 * Converts flash sizes between the JEDEC id, esptool's size names and byte counts, each through a
 * fixed lookup or a small parse that gives nullopt for anything unrecognised.
 */
#include "esptool/loader/flash_size.h"

#include <algorithm>
#include <cstdio>
#include <map>

namespace esptool {

std::optional<std::string> flash_size_name_from_jedec(std::uint32_t jedec_id) {
    static const std::map<std::uint8_t, const char*> sizes = {
        {0x12, "256KB"}, {0x13, "512KB"}, {0x14, "1MB"},   {0x15, "2MB"},   {0x16, "4MB"},
        {0x17, "8MB"},   {0x18, "16MB"},  {0x19, "32MB"},  {0x1A, "64MB"},  {0x1B, "128MB"},
        {0x1C, "256MB"}, {0x20, "64MB"},  {0x21, "128MB"}, {0x22, "256MB"}, {0x32, "256KB"},
        {0x33, "512KB"}, {0x34, "1MB"},   {0x35, "2MB"},   {0x36, "4MB"},   {0x37, "8MB"},
        {0x38, "16MB"},  {0x39, "32MB"},  {0x3A, "64MB"}};
    // The capacity byte is bits 16 to 23: 0x174000 gives 0x17, which is "8MB".
    auto found = sizes.find(static_cast<std::uint8_t>((jedec_id >> 16) & 0xFF));
    if (found == sizes.end()) {
        return std::nullopt;
    }
    return std::string(found->second);
}

std::optional<std::uint32_t> flash_size_bytes(const std::string& name) {
    std::string plain = name;
    // A trailing "-c1" is dropped before parsing, so "2MB-c1" and "2MB" give the same bytes.
    if (plain.size() > 3 && plain.compare(plain.size() - 3, 3, "-c1") == 0) {
        plain.resize(plain.size() - 3);
    }
    unsigned value = 0;
    char unit[3] = {};
    // The unit is at most two characters and compared case-sensitively: "256KB" gives 262144,
    // "4mb" gives nothing, and a size of zero is rejected.
    if (std::sscanf(plain.c_str(), "%u%2s", &value, unit) != 2 || value == 0) {
        return std::nullopt;
    }
    const std::string units = unit;
    if (units == "KB") {
        return value * 1024u;
    }
    if (units == "MB" && value <= 2048) {
        return static_cast<std::uint32_t>(
            std::min<std::uint64_t>(static_cast<std::uint64_t>(value) * 1024 * 1024, 0xFFFFFFFFu));
    }
    return std::nullopt;
}

}  // namespace esptool
