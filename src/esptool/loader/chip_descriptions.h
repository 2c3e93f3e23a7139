/*
 * Declares one eFuse-reading describer per supported chip, each filling a ChipDescription by
 * reading registers through the given RegisterReader.
 */
#pragma once

#include "esptool/loader/chips.h"

namespace esptool {

// Per-chip readers of the eFuse fields behind esptool's header lines.
ChipDescription describe_esp8266(const RegisterReader& read, std::uint32_t host_baud);
ChipDescription describe_esp32(const RegisterReader& read, std::uint32_t host_baud);
ChipDescription describe_esp32s2(const RegisterReader& read, std::uint32_t host_baud);
ChipDescription describe_esp32s3(const RegisterReader& read, std::uint32_t host_baud);
ChipDescription describe_esp32c2(const RegisterReader& read, std::uint32_t host_baud);
ChipDescription describe_esp32c3(const RegisterReader& read, std::uint32_t host_baud);
ChipDescription describe_esp32c6(const RegisterReader& read, std::uint32_t host_baud);
ChipDescription describe_esp32h2(const RegisterReader& read, std::uint32_t host_baud);

}  // namespace esptool
