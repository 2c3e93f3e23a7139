/*
 * Decides whether the RAM stub can drive the flash. An eFuse bit marking octal flash rules it out
 * first; after that, and only on chips whose stub uses 3-byte addresses, the capacity byte of the
 * flash id decides.
 */
#include "esptool/loader/stub_fit.h"

#include "esptool/base/text_format.h"

namespace esptool {

namespace {

// Ids that mean the flash did not answer: they say nothing of its size.
bool flash_answered(std::uint32_t jedec_id) {
    return jedec_id != 0xFFFFFF && jedec_id != 0 && jedec_id != 0xFFFF3F;
}

}  // namespace

bool capacity_above_16mb(std::uint32_t jedec_id) {
    // The capacity byte is bits 16 to 23: id 0x1940EF gives 0x19, which counts as above 16 MiB.
    const std::uint32_t capacity = (jedec_id >> 16) & 0xFF;
    return (capacity >= 0x19 && capacity < 0x30) || capacity >= 0x39;
}

std::optional<std::string> flash_beyond_stub(const ChipInfo& chip, const RegisterReader& read,
                                             const std::function<std::uint32_t()>& jedec_id) {
    if (chip.octal_flash_efuse_address != 0 &&
        ((read(chip.octal_flash_efuse_address) >> chip.octal_flash_efuse_bit) & 1) != 0) {
        return "the flash is octal (eFuse flag), which it does not drive";
    }
    if (chip.stub_needs_3_byte_addresses) {
        // The id is asked for only here, so chips where the size does not matter send no SPI
        // commands for it.
        const std::uint32_t id = jedec_id();
        if (flash_answered(id) && capacity_above_16mb(id)) {
            return format(
                "the flash is larger than 16 MiB (flash id 0x%06x), beyond its "
                "3-byte addresses",
                id);
        }
    }
    return std::nullopt;
}

}  // namespace esptool
