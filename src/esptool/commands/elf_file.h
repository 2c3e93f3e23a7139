#pragma once

#include <QByteArray>
#include <cstdint>
#include <string>
#include <vector>

namespace esptool {

// A piece of an ELF file that is loaded somewhere: a section (named by the
// file) or a program header's segment ("PHDR"). Its data is padded with
// zeros to a multiple of 4, as the image format wants.
struct LoadedPiece {
    std::string name;
    std::uint32_t address = 0;
    QByteArray data;
};

// What elf2image takes from a 32-bit little-endian Xtensa or RISC-V ELF file.
struct ElfFile {
    std::uint32_t entry = 0;
    std::vector<LoadedPiece> sections;  // in section-header order
    std::vector<LoadedPiece> segments;  // PT_LOAD entries with a physical address
    QByteArray sha256;                  // of the whole file
    std::vector<std::string> warnings;  // esptool's lines about odd sections
};

// Reads `path` as esptool 4.11 does; throws FatalError with esptool's
// message for a file it refuses, and for one that cannot be read.
ElfFile read_elf(const std::string& path);
ElfFile parse_elf(const QByteArray& bytes, const std::string& path);

}  // namespace esptool
