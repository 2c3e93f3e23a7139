#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace esptool {

// Flash size from the JEDEC id's capacity byte, as esptool reads it
// ("4MB"), or nothing when the byte is not one esptool knows.
std::optional<std::string> flash_size_name_from_jedec(std::uint32_t jedec_id);
// Bytes of a size name ("4MB" -> 4 MiB, "2MB-c1" -> 2 MiB); nothing if unknown.
std::optional<std::uint32_t> flash_size_bytes(const std::string& name);

}  // namespace esptool
