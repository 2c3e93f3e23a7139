#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

namespace crash_decoder {

// Where a code address lies in the program: its function and source line.
struct CodeLocation {
    std::string function;  // "??" when no symbol covers it
    std::string file;      // empty when the line table has no entry
    int line = 0;
};

// The symbols and DWARF line table of one ELF file, of any architecture.
class ElfSymbols {
  public:
    // Throws std::runtime_error, naming the file and the reason, when it
    // cannot be read as an ELF file.
    explicit ElfSymbols(const std::string& path);
    ~ElfSymbols();
    ElfSymbols(const ElfSymbols&) = delete;
    ElfSymbols& operator=(const ElfSymbols&) = delete;

    // Where `address` lies, when the file has code there; nothing for
    // data, and for addresses outside the file.
    std::optional<CodeLocation> locate(std::uint32_t address) const;

  private:
    struct Session;
    std::unique_ptr<Session> session_;
};

}  // namespace crash_decoder
