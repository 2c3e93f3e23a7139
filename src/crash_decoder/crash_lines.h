#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "crash_decoder/elf_symbols.h"

namespace crash_decoder {

// The line ESP-IDF's monitor prints under a decoded address:
// "0x42001234: app_main at /src/main.c:12".
std::string describe(std::uint32_t address, const CodeLocation& location);

// Follows a board's output as it arrives and puts, after each whole line,
// one line per code address in it (ESP-IDF's panic output: the register
// dumps' PC, EXCVADDR, MEPC and RA, the Backtrace pairs, the RISC-V stack
// words), as ESP-IDF's monitor does. Addresses outside the ELF file's code
// are left alone. A line that arrives in pieces is decoded once, whole.
class CrashLineDecoder {
  public:
    explicit CrashLineDecoder(const ElfSymbols& symbols) : symbols_(symbols) {}

    // What to show for `received`: the bytes as they came, and after each
    // line they complete, that line's decoded addresses.
    std::string feed(std::string_view received);

  private:
    std::string decoded(std::string_view line) const;

    const ElfSymbols& symbols_;
    std::string line_;  // the part of a line received so far
};

}  // namespace crash_decoder
