/*
 * Turns the eFuse features a board should have into the chip's power-on register values and into
 * the flags word and crypt count that GET_SECURITY_INFO reports. It also lists the opcodes a ROM
 * in Secure Download Mode turns away. These are free functions whose only input is a
 * SecurityState, plus the chip's fuse layout when burning.
 */
#include "sim/security.h"

#include <stdexcept>

#include "sim/rom_loader.h"

namespace vchip {

namespace {

constexpr std::uint32_t kSecureBootFlag = 1u << 0;
constexpr std::uint32_t kSecureDownloadFlag = 1u << 2;

}  // namespace

void burn_security_fuses(ChipProfile& chip, const SecurityState& state) {
    // A state with nothing turned on returns before any check, so even a chip without security
    // eFuses accepts it.
    if (!state.any())
        return;
    const SecurityFuses& fuses = chip.fuses;
    // A secure boot address of zero is how a profile says the chip has no security eFuses.
    if (fuses.secure_boot_address == 0)
        throw std::runtime_error("the " + chip.display_name + " has no security eFuses");
    if (state.secure_download_mode && !chip.has_security_info)
        throw std::runtime_error("the " + chip.display_name + " has no Secure Download Mode");
    if (state.secure_boot)
        chip.registers[fuses.secure_boot_address] |= 1u << fuses.secure_boot_bit;
    if (state.flash_encryption) {
        // Only the low bit of the crypt count is set, which gives an odd count, the value that
        // means encryption is on.
        chip.registers[fuses.crypt_count_address] |= 1u << fuses.crypt_count_low_bit;
        chip.registers[fuses.manual_encrypt_disabled_address] |=
            1u << fuses.manual_encrypt_disabled_bit;
    }
}

std::uint32_t security_info_flags(const SecurityState& state) {
    // With secure boot and Secure Download Mode both on, the flags are 1 | 4 = 0x5.
    return (state.secure_boot ? kSecureBootFlag : 0) |
           (state.secure_download_mode ? kSecureDownloadFlag : 0);
}

std::uint8_t security_info_crypt_count(const SecurityState& state) {
    return state.flash_encryption ? 1 : 0;
}

bool refused_in_secure_download_mode(std::uint8_t opcode) {
    switch (opcode) {
        case op::kReadReg:
        case op::kWriteReg:
        case op::kMemBegin:
        case op::kMemData:
        case op::kMemEnd:
        case op::kReadFlashSlow:
        case op::kSpiFlashMd5:
            return true;
        default:
            return false;
    }
}

}  // namespace vchip
