/*
 * Reads a 32-bit little-endian ELF image for Xtensa or RISC-V and collects the parts that carry
 * data for the chip: data-bearing sections and PT_LOAD segments, each as a name, an address and
 * zero-padded bytes. parse_elf checks the fixed header, then read_sections and read_segments each
 * walk their own header table over the same byte buffer. read_sections also adds warnings to the
 * ElfFile it is given. Malformed input throws FatalError in the bad_input category, worded as
 * esptool words it. The file's SHA-256 is kept alongside the pieces, and read_elf only opens a
 * path and hands its bytes to parse_elf.
 */
#include "esptool/commands/elf_file.h"

#include <QCryptographicHash>
#include <QFile>

#include "esptool/base/errors.h"
#include "esptool/base/text_format.h"

namespace esptool {

namespace {

// The ELF32 header; every fixed offset read below, up to e_shstrndx at 50, lies inside it, which
// parse_elf checks first.
constexpr qsizetype elf_header_length = 52;
// ELF32 section header entries are 40 bytes and program header entries 32.
constexpr qsizetype section_header_length = 0x28;
constexpr qsizetype program_header_length = 0x20;
constexpr std::uint16_t machine_xtensa = 0x5E;
constexpr std::uint16_t machine_riscv = 0xF3;

// The section types whose data is taken or quietly skipped; any other type draws a warning.
enum SectionType : std::uint32_t {
    progbits = 1,
    strtab = 3,
    nobits = 8,
    init_array = 14,
    fini_array = 15,
    preinit_array = 16,
};
constexpr std::uint32_t pt_load = 1;

// No bounds check: callers must make sure four bytes (two for u16) exist at `at`. The cast on p[3]
// keeps the shift by 24 out of signed int.
std::uint32_t u32(const QByteArray& bytes, qsizetype at) {
    const auto* p = reinterpret_cast<const unsigned char*>(bytes.constData() + at);
    return p[0] | p[1] << 8 | p[2] << 16 | static_cast<std::uint32_t>(p[3]) << 24;
}

std::uint16_t u16(const QByteArray& bytes, qsizetype at) {
    const auto* p = reinterpret_cast<const unsigned char*>(bytes.constData() + at);
    return static_cast<std::uint16_t>(p[0] | p[1] << 8);
}

// `length` bytes at `offset`, or what of them the file holds.
QByteArray bytes_at(const QByteArray& file, std::uint64_t offset, std::uint64_t length) {
    // Clamped rather than failing: a 0x100-byte file asked for 0x40 bytes at 0xF0 gives 0x10
    // bytes, and an offset at or past the end gives an empty array.
    if (offset >= static_cast<std::uint64_t>(file.size())) {
        return {};
    }
    const std::uint64_t available = static_cast<std::uint64_t>(file.size()) - offset;
    return file.mid(static_cast<qsizetype>(offset),
                    static_cast<qsizetype>(std::min(length, available)));
}

// Zero-pads to a multiple of 4, e.g. 6 bytes become 8.
QByteArray padded_to_word(QByteArray data) {
    if (data.size() % 4 != 0) {
        data.append(QByteArray(4 - data.size() % 4, '\0'));
    }
    return data;
}

// A name from the section-name table; empty past its end.
std::string name_at(const QByteArray& names, std::uint32_t offset) {
    if (offset >= static_cast<std::uint32_t>(names.size())) {
        return {};
    }
    // A name with no terminator runs to the end of the names table.
    const qsizetype end = names.indexOf('\0', offset);
    return names.mid(offset, end < 0 ? -1 : end - offset).toStdString();
}

// Data that runs past the end of the file is a truncated ELF, not zeros.
QByteArray piece_data(const QByteArray& file, std::uint32_t offset, std::uint32_t size,
                      const std::string& what) {
    QByteArray data = bytes_at(file, offset, size);
    if (static_cast<std::uint32_t>(data.size()) != size) {
        throw FatalError(what + format(" at offset 0x%x runs past the end of the file (0x%x of "
                                       "0x%x bytes). Truncated ELF file?",
                                       offset, static_cast<unsigned>(data.size()), size),
                         ErrorCategory::bad_input);
    }
    return padded_to_word(std::move(data));
}

std::vector<LoadedPiece> read_sections(const QByteArray& file, ElfFile& elf) {
    // e_shoff, e_shentsize, e_shnum and e_shstrndx from the ELF32 header.
    const std::uint32_t shoff = u32(file, 32);
    const std::uint16_t shentsize = u16(file, 46);
    const std::uint16_t shnum = u16(file, 48);
    const std::uint16_t shstrndx = u16(file, 50);
    if (shentsize != section_header_length) {
        throw FatalError(
            format("has unexpected section header entry size 0x%x (not 0x28)", shentsize),
            ErrorCategory::bad_input);
    }
    if (shnum == 0) {
        throw FatalError("has 0 section headers", ErrorCategory::bad_input);
    }
    const std::uint64_t table_length = std::uint64_t{shnum} * section_header_length;
    const QByteArray table = bytes_at(file, shoff, table_length);
    // Empty means shoff lies at or past the end of the file; a shorter result means the table was
    // cut off.
    if (table.isEmpty()) {
        throw FatalError(format("No section header found at offset %04x in ELF file.", shoff),
                         ErrorCategory::bad_input);
    }
    if (static_cast<std::uint64_t>(table.size()) != table_length) {
        throw FatalError(
            format("Only read 0x%x bytes from section header (expected 0x%x.) "
                   "Truncated ELF file?",
                   static_cast<unsigned>(table.size()), static_cast<unsigned>(table_length)),
            ErrorCategory::bad_input);
    }
    if (shstrndx >= shnum) {
        throw FatalError(format("ELF file has no STRTAB section at shstrndx %u", shstrndx),
                         ErrorCategory::bad_input);
    }
    // The names section's header: sh_type (+4) is checked, and sh_offset (+16) and sh_size (+20)
    // locate the names. A wrong type only warns, so names are still read from wherever the header
    // points.
    const qsizetype names_header = qsizetype{shstrndx} * section_header_length;
    if (u32(table, names_header + 4) != strtab) {
        elf.warnings.push_back(format("WARNING: ELF file has incorrect STRTAB section type 0x%02x",
                                      u32(table, names_header + 4)));
    }
    const QByteArray names =
        bytes_at(file, u32(table, names_header + 16), u32(table, names_header + 20));

    std::vector<LoadedPiece> sections;
    // Entry fields: sh_name +0, sh_type +4, sh_addr +12, sh_offset +16, sh_size +20. Entries with
    // no address or no size are skipped before their type is examined, so they never produce a
    // warning.
    for (qsizetype at = 0; at < table.size(); at += section_header_length) {
        const std::uint32_t type = u32(table, at + 4);
        const std::uint32_t address = u32(table, at + 12);
        const std::uint32_t offset = u32(table, at + 16);
        const std::uint32_t size = u32(table, at + 20);
        if (address == 0 || size == 0) {
            continue;
        }
        // Data-bearing types become pieces. NOBITS has no bytes in the file and STRTAB only holds
        // names, so both are dropped without a warning.
        switch (type) {
            case progbits:
            case init_array:
            case fini_array:
            case preinit_array: {
                const std::string name = name_at(names, u32(table, at));
                sections.push_back(
                    {name, address, piece_data(file, offset, size, "Section " + name)});
                break;
            }
            case nobits:
            case strtab:
                break;
            default:
                elf.warnings.push_back(
                    format("WARNING: Unknown section type 0x%02x in ELF file", type));
        }
    }
    return sections;
}

std::vector<LoadedPiece> read_segments(const QByteArray& file) {
    // e_phoff at 28 and e_phnum at 44. No program headers simply yields no segments, whereas zero
    // section headers is an error.
    const std::uint32_t phoff = u32(file, 28);
    const std::uint16_t phnum = u16(file, 44);
    std::vector<LoadedPiece> segments;
    if (phnum == 0) {
        return segments;
    }
    const std::uint64_t table_length = std::uint64_t{phnum} * program_header_length;
    const QByteArray table = bytes_at(file, phoff, table_length);
    if (table.isEmpty()) {
        throw FatalError(format("No segment header found at offset %04x in ELF file.", phoff),
                         ErrorCategory::bad_input);
    }
    if (static_cast<std::uint64_t>(table.size()) != table_length) {
        throw FatalError(
            format("Only read 0x%x bytes from segment header (expected 0x%x.) "
                   "Truncated ELF file?",
                   static_cast<unsigned>(table.size()), static_cast<unsigned>(table_length)),
            ErrorCategory::bad_input);
    }
    // Fields: p_type +0, p_offset +4, p_paddr +12, p_filesz +16. Only PT_LOAD entries with a
    // nonzero physical address and some file bytes are kept, all under the name PHDR.
    for (qsizetype at = 0; at < table.size(); at += program_header_length) {
        const std::uint32_t type = u32(table, at);
        const std::uint32_t offset = u32(table, at + 4);
        const std::uint32_t physical = u32(table, at + 12);
        const std::uint32_t file_size = u32(table, at + 16);
        if (type == pt_load && physical != 0 && file_size > 0) {
            segments.push_back(
                {"PHDR", physical, piece_data(file, offset, file_size, "Segment PHDR")});
        }
    }
    return segments;
}

}  // namespace

ElfFile parse_elf(const QByteArray& bytes, const std::string& path) {
    if (bytes.size() < elf_header_length) {
        throw FatalError("Failed to read a valid ELF header from " + path +
                             ": unpack requires a buffer of 52 bytes",
                         ErrorCategory::bad_input);
    }
    // The literal is split because a hex escape takes every hex digit after it, so "\x7FELF" would
    // also swallow the E.
    if (!bytes.startsWith("\x7F"
                          "ELF")) {
        throw FatalError(path + " has invalid ELF magic header", ErrorCategory::bad_input);
    }
    // e_machine at offset 18; e_entry follows at 24.
    const std::uint16_t machine = u16(bytes, 18);
    if (machine != machine_xtensa && machine != machine_riscv) {
        throw FatalError(
            path + format(" does not appear to be an Xtensa or an RISCV ELF file. e_machine=%04x",
                          machine),
            ErrorCategory::bad_input);
    }
    ElfFile elf;
    elf.entry = u32(bytes, 24);
    try {
        elf.sections = read_sections(bytes, elf);
    } catch (const FatalError& failure) {
        // esptool names the file in front of the header complaints.
        const std::string& message = failure.message();
        // Header complaints from read_sections start with "has ", so the path can go in front,
        // e.g. "fw.elf has 0 section headers"; any other message is thrown unchanged.
        if (message.starts_with("has ")) {
            throw FatalError(path + " " + message, failure.category());
        }
        throw;
    }
    // Segments are read only once the section table has passed, so a bad section table is the
    // error reported.
    elf.segments = read_segments(bytes);
    // The hash covers the whole file as given, not only the loaded pieces.
    elf.sha256 = QCryptographicHash::hash(bytes, QCryptographicHash::Sha256);
    return elf;
}

ElfFile read_elf(const std::string& path) {
    QFile file(QString::fromStdString(path));
    // The message carries Qt's own reason for the failed open.
    if (!file.open(QIODevice::ReadOnly)) {
        throw FatalError("Cannot open ELF file " + path + ": " + file.errorString().toStdString(),
                         ErrorCategory::bad_input);
    }
    return parse_elf(file.readAll(), path);
}

}  // namespace esptool
