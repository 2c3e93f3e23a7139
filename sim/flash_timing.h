#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>

// Typical figures of a 4 MB SPI NOR part (datasheet "typical", not maximum,
// values of common 32 Mbit parts), used only with --baud-model:
//   4 KiB sector erase   45 ms
//   64 KiB block erase  150 ms (used for aligned 64 KiB runs, as ROM erase routines do)
//   256 B page program  0.7 ms (a partial page its share, at least 30 us)
//   read for MD5        2 MB/s (SPI read plus the ROM's software MD5)
//   read by a program   the bus alone: 40 MHz, one line, 32 bits of command
//                       and address per command (its MD5 runs in the processor)
// The serial line itself is paced at 10 bits a byte at the current baud.

namespace vchip::flash_timing {

using Micros = std::chrono::microseconds;

constexpr std::uint32_t kSector = 0x1000;
constexpr std::uint32_t kBlock = 0x10000;
constexpr std::uint32_t kPage = 0x100;
constexpr Micros kSectorErase{45'000};
constexpr Micros kBlockErase{150'000};
constexpr Micros kPageProgram{700};
constexpr Micros kMinimumProgram{30};  // first byte of a page program
constexpr double kReadBytesPerSecond = 2.0e6;

// [start, end) must be sector aligned.
inline Micros erase_time(std::uint32_t start, std::uint32_t end) {
    Micros total{0};
    std::uint32_t at = start;
    while (at < end) {
        if (at % kBlock == 0 && end - at >= kBlock) {
            total += kBlockErase;
            at += kBlock;
        } else {
            total += kSectorErase;
            at += kSector;
        }
    }
    return total;
}

inline Micros program_time(std::uint32_t offset, std::size_t length) {
    if (length == 0)
        return Micros{0};
    const std::uint64_t first = offset / kPage;
    const std::uint64_t last = (offset + length - 1) / kPage;
    return kPageProgram * static_cast<std::int64_t>(last - first + 1);
}

inline Micros read_time(std::size_t length) {
    return Micros{static_cast<std::int64_t>(length / kReadBytesPerSecond * 1e6)};
}

inline Micros bus_read_time(std::size_t length) {
    constexpr double kBusHz = 40e6;
    constexpr double kCommandBits = 32;
    return Micros{static_cast<std::int64_t>((kCommandBits + 8.0 * length) * 1e6 / kBusHz + 0.5)};
}

inline Micros line_time(std::size_t bytes, std::uint32_t baud) {
    if (baud == 0)
        return Micros{0};
    return Micros{static_cast<std::int64_t>(bytes * 10.0 * 1e6 / baud)};
}

}  // namespace vchip::flash_timing
