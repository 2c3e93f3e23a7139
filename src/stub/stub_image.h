#pragma once

#include <cstddef>
#include <cstdint>

namespace esptool {

// One chip's RAM stub as the host uploads it: the text section goes to an
// instruction-bus address, the data section to a data-bus address, and
// MEM_END jumps to `entry`.
struct StubImage {
    std::uint32_t text_address;
    const std::uint8_t* text;
    std::size_t text_size;
    std::uint32_t data_address;
    const std::uint8_t* data;
    std::size_t data_size;
    std::uint32_t entry;
    // Where in `data` the console word of stub_params sits (stub_protocol.h).
    std::uint32_t console_offset;
    // First byte past the stub's zeroed data and stack (data bus).
    std::uint32_t memory_end;
};

extern const StubImage stub_esp32c3;
extern const StubImage stub_esp32c2;
extern const StubImage stub_esp8266;
extern const StubImage stub_esp32c6;
extern const StubImage stub_esp32h2;
extern const StubImage stub_esp32;
extern const StubImage stub_esp32s2;
extern const StubImage stub_esp32s3;

}  // namespace esptool
