#pragma once

#include <cstdint>

#include "sim/chip_profile.h"

namespace vchip {

// The security features a board's eFuses have turned on. Flash encryption
// comes with manual encryption in download mode disabled, as a release
// configuration leaves it.
struct SecurityState {
    bool secure_boot = false;
    bool flash_encryption = false;
    bool secure_download_mode = false;

    bool any() const { return secure_boot || flash_encryption || secure_download_mode; }
};

// Sets the eFuse bits of `state` in the chip's power-on register values;
// throws std::runtime_error for a chip that has no such features.
void burn_security_fuses(ChipProfile& chip, const SecurityState& state);

// The flags word and crypt count of the GET_SECURITY_INFO reply.
std::uint32_t security_info_flags(const SecurityState& state);
std::uint8_t security_info_crypt_count(const SecurityState& state);

// Requests a ROM in Secure Download Mode refuses: nothing that reads or
// runs anything beyond writing flash.
bool refused_in_secure_download_mode(std::uint8_t opcode);

}  // namespace vchip
