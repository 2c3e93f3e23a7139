#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "esptool/loader/chips.h"

namespace esptool {

// Why our RAM stub must leave this chip's flash to the ROM loader, if it
// must: octal flash (the chip's eFuse flag) or more than 16 MiB (the
// capacity byte of the flash id), both needing commands the stub lacks.
// `jedec_id` is asked only where the chip's row says the size matters.
std::optional<std::string> flash_beyond_stub(const ChipInfo& chip, const RegisterReader& read,
                                             const std::function<std::uint32_t()>& jedec_id);

// Whether a flash id's capacity byte names more than 16 MiB, as the
// vendors encode it (0x19 up to 0x2F, or 0x39 and above).
bool capacity_above_16mb(std::uint32_t jedec_id);

}  // namespace esptool
