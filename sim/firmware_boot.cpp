/*
 * Builds the console text a simulated chip prints when it boots from flash, and the panic reports
 * it can send. firmware_boot_text and firmware_runs look for an image first at kAppOffset, then at
 * the bootloader's offset. Both go through image_line, which checks the header and lets
 * image_fault check segment bounds, chip id, checksum and an optional SHA-256 digest. image_line
 * then names the image from its app description or its header. crash_report formats an Xtensa or
 * RISC-V register dump through register_dump and splits it into two bursts.
 */
#include "sim/firmware_boot.h"

#include <QByteArray>
#include <QCryptographicHash>
#include <cstdio>
#include <optional>
#include <vector>

namespace vchip {

// Sent, followed by CR LF, only when the chip profile has no boot log of its own.
const char* const kGarbledBootLog =
    "\xE0\x10\x8C\xF0\x1C\x7C\x9E\xE0\x80\x0C\x8C\x12\xF2\x0E\xFE\x80";

namespace {

constexpr std::uint8_t kImageMagic = 0xE9;
constexpr std::size_t kMaxSegments = 16;
constexpr std::size_t kCommonHeaderBytes = 8;
constexpr std::size_t kImageHeaderBytes = 24;  // common header + extended header
constexpr std::uint8_t kChecksumSeed = 0xEF;
constexpr std::size_t kDigestBytes = 32;
constexpr std::size_t kSegmentHeaderBytes = 8;
// ESP-IDF's app description opens the first segment.
constexpr std::uint32_t kAppDescriptionMagic = 0xABCD5432;
// Offsets within the app description, counted from its magic word: the version text is at 16 and
// the project name at 48, each up to 32 bytes.
constexpr std::size_t kDescriptionVersion = 16;
constexpr std::size_t kDescriptionProject = 48;
constexpr std::size_t kDescriptionTextBytes = 32;
constexpr std::size_t kDescriptionBytes = kDescriptionProject + kDescriptionTextBytes;

// Reads a little-endian word, so bytes 78 56 34 12 give 0x12345678; every caller here passes at
// least at+4 bytes.
std::uint32_t word_at(const std::vector<std::uint8_t>& bytes, std::size_t at) {
    return bytes[at] | bytes[at + 1] << 8 | bytes[at + 2] << 16 |
           static_cast<std::uint32_t>(bytes[at + 3]) << 24;
}

std::string text_at(const std::vector<std::uint8_t>& bytes, std::size_t at) {
    std::string text;
    // Stops at a NUL or after 32 bytes, whichever comes first; any byte outside 0x20..0x7E becomes
    // '?'.
    for (std::size_t i = at; i < at + kDescriptionTextBytes && bytes[i] != 0; ++i) {
        const char c = static_cast<char>(bytes[i]);
        text += c >= 0x20 && c < 0x7F ? c : '?';
    }
    return text;
}

std::string hex(std::uint32_t value) {
    char text[16];
    // Unpadded hex such as 0x10000, unlike word(), which pads to eight digits.
    std::snprintf(text, sizeof text, "0x%x", value);
    return text;
}

// What ESP-IDF's bootloader says of an image it will not run.
std::string refusal(const std::string& reason) {
    return "E (0) esp_image: " + reason;
}

// Checks an image as the bootloader does before running it: every segment
// within the flash, the chip id, the checksum and, when appended, the
// SHA-256 digest. The refusal's text when it fails.
std::optional<std::string> image_fault(const ChipProfile& chip, const FlashMemory& flash,
                                       std::uint32_t offset,
                                       const std::vector<std::uint8_t>& header) {
    // Chips with an image chip id use the 24-byte extended header and are checked for chip id and
    // digest; others use only the 8-byte common header.
    const bool extended = chip.image_chip_id.has_value();
    std::uint64_t position = offset + (extended ? kImageHeaderBytes : kCommonHeaderBytes);
    std::uint8_t checksum = kChecksumSeed;
    // header[1] is the segment count, which image_line has already limited to 1..16.
    for (std::size_t i = 0; i < header[1]; ++i) {
        if (!flash.contains(static_cast<std::uint32_t>(position), kSegmentHeaderBytes))
            return refusal("Segment " + std::to_string(i) + " runs past the end of the flash");
        const auto segment = flash.read(static_cast<std::uint32_t>(position), kSegmentHeaderBytes);
        // Of each segment header only the length at byte 4 is used here.
        const std::uint32_t length = word_at(segment, 4);
        position += kSegmentHeaderBytes;
        // position is 64-bit, so adding a length near 2^32 cannot wrap past this check.
        if (position + length > flash.size())
            return refusal("Segment " + std::to_string(i) + " runs past the end of the flash");
        // The checksum is the XOR of every segment's data bytes, seeded with 0xEF; segment headers
        // are left out.
        for (std::uint8_t byte : flash.read(static_cast<std::uint32_t>(position), length))
            checksum ^= byte;
        position += length;
    }
    // Moves to the last byte of the current 16-byte block, where the checksum byte sits: 0x1019
    // becomes 0x101F, and 0x101F stays as it is.
    position += 15 - position % 16;
    if (position + 1 > flash.size())
        return refusal("Checksum runs past the end of the flash");
    const std::uint8_t stored = flash.read(static_cast<std::uint32_t>(position), 1)[0];
    if (extended) {
        // The little-endian chip id at header bytes 12-13 is checked only once every segment is
        // known to fit, and before the checksum.
        const std::uint32_t id = header[12] | header[13] << 8;
        if (id != *chip.image_chip_id) {
            return refusal("mismatch chip ID, expected " + std::to_string(*chip.image_chip_id) +
                           ", found " + std::to_string(id));
        }
    }
    if (stored != checksum) {
        char text[64];
        std::snprintf(text, sizeof text, "Checksum failed. Calculated 0x%x read 0x%x", checksum,
                      stored);
        return refusal(text);
    }
    // The last extended header byte set to 1 means a 32-byte SHA-256 digest follows the checksum
    // byte.
    if (extended && header[kImageHeaderBytes - 1] == 1) {
        // The digest covers everything from the image's first header byte through the checksum
        // byte; an image at 0x10000 with its checksum at 0x1101F hashes 0x1020 bytes.
        const std::uint64_t hashed = position + 1 - offset;
        if (position + 1 + kDigestBytes > flash.size())
            return refusal("Image hash failed - image is corrupt");
        const std::vector<std::uint8_t> image = flash.read(offset, hashed + kDigestBytes);
        const QByteArray digest =
            QCryptographicHash::hash(QByteArrayView(image.data(), static_cast<qsizetype>(hashed)),
                                     QCryptographicHash::Sha256);
        if (digest != QByteArrayView(image.data() + hashed, kDigestBytes))
            return refusal("Image hash failed - image is corrupt");
    }
    return std::nullopt;
}

// The line the model's firmware prints for an image at `offset`, or the
// bootloader's refusal of it, if an image is there.
std::optional<std::string> image_line(const ChipProfile& chip, const FlashMemory& flash,
                                      std::uint32_t offset) {
    // Fewer than 24 bytes left at offset means no image, even on chips with the 8-byte header.
    if (!flash.contains(offset, kImageHeaderBytes))
        return std::nullopt;
    const std::vector<std::uint8_t> header = flash.read(offset, kImageHeaderBytes);
    const std::size_t segments = header[1];
    // A wrong magic byte or a segment count outside 1..16 counts as no image at all, so the caller
    // tries the next offset instead of printing a refusal.
    if (header[0] != kImageMagic || segments == 0 || segments > kMaxSegments)
        return std::nullopt;
    // A refusal is returned as the line itself; firmware_runs tells it apart by its prefix.
    if (const auto fault = image_fault(chip, flash, offset, header))
        return *fault;
    const std::string where = "the image at " + hex(offset);
    // Points at the start of the first segment's data, where an app description would begin: 24 +
    // 8 = 32 bytes in with the extended header, 8 + 8 = 16 without it.
    const std::size_t description =
        (chip.image_chip_id ? kImageHeaderBytes : kCommonHeaderBytes) + kSegmentHeaderBytes;
    if (flash.contains(offset, description + kDescriptionBytes)) {
        const std::vector<std::uint8_t> bytes = flash.read(offset, description + kDescriptionBytes);
        // Without the description's magic word, the line falls back to the segment count and the
        // entry address from header bytes 4-7.
        if (word_at(bytes, description) == kAppDescriptionMagic) {
            return "Hello from the simulated firmware: " +
                   text_at(bytes, description + kDescriptionProject) + " " +
                   text_at(bytes, description + kDescriptionVersion) + ", " + where;
        }
    }
    return "Hello from the simulated firmware: " + where + " (" + std::to_string(segments) +
           " segments, entry " + hex(word_at(header, 4)) + ")";
}

std::string word(std::uint32_t value) {
    char text[16];
    std::snprintf(text, sizeof text, "0x%08x", value);
    return text;
}

// A register dump's lines: four "NAME    : 0x........  " entries a line.
std::string register_dump(const std::vector<std::pair<std::string, std::uint32_t>>& registers) {
    std::string text = "Core  0 register dump:\r\n";
    for (std::size_t i = 0; i < registers.size(); ++i) {
        std::string name = registers[i].first;
        // resize pads short names with spaces and cuts longer ones, so each name fills eight
        // columns.
        name.resize(8, ' ');
        text += name + ": " + word(registers[i].second) + "  ";
        // Ends a line after every fourth entry and after the last one, so a short final line is
        // still terminated.
        if (i % 4 == 3 || i + 1 == registers.size())
            text += "\r\n";
    }
    return text;
}

constexpr std::uint32_t kStackPointer = 0x3fc8fe90;
constexpr const char* kTrailer = "\r\nELF file SHA256: 0000000000000000\r\nRebooting...\r\n";

std::string xtensa_report(const std::vector<std::uint32_t>& addresses) {
    // The Xtensa dump is PC, PS, A0-A15 and six special registers: 24 entries, filling six lines.
    std::vector<std::pair<std::string, std::uint32_t>> registers = {{"PC", addresses[0]},
                                                                    {"PS", 0x00060030}};
    for (int i = 0; i < 16; ++i) {
        // A0 takes the second address when there is one; A1 holds the fixed stack pointer; the
        // other registers read 0.
        const std::uint32_t value = i == 0 && addresses.size() > 1 ? addresses[1]
                                    : i == 1                       ? kStackPointer
                                                                   : 0;
        registers.push_back({"A" + std::to_string(i), value});
    }
    registers.insert(
        registers.end(),
        {{"SAR", 0}, {"EXCCAUSE", 29}, {"EXCVADDR", 0}, {"LBEG", 0}, {"LEND", 0}, {"LCOUNT", 0}});
    std::string text =
        "Guru Meditation Error: Core  0 panic'ed (StoreProhibited). Exception was "
        "unhandled.\r\n\r\n" +
        register_dump(registers) + "\r\n\r\nBacktrace:";
    for (std::size_t i = 0; i < addresses.size(); ++i) {
        // Each backtrace entry pairs an address with a stack pointer 0x20 above the previous one:
        // 0x3fc8fe90, 0x3fc8feb0, and so on.
        text += " " + word(addresses[i]) + ":" + word(kStackPointer + 0x20 * std::uint32_t(i));
    }
    return text + "\r\n\r\n" + kTrailer;
}

std::string riscv_report(const std::vector<std::uint32_t>& addresses) {
    static const char* const names[] = {
        "MEPC", "RA", "SP",      "GP",    "TP",     "T0",    "T1",     "T2",  "S0/FP", "S1",
        "A0",   "A1", "A2",      "A3",    "A4",     "A5",    "A6",     "A7",  "S2",    "S3",
        "S4",   "S5", "S6",      "S7",    "S8",     "S9",    "S10",    "S11", "T3",    "T4",
        "T5",   "T6", "MSTATUS", "MTVEC", "MCAUSE", "MTVAL", "MHARTID"};
    // All 37 registers start at 0; MEPC, RA, SP and MCAUSE are then set by index.
    std::vector<std::pair<std::string, std::uint32_t>> registers;
    for (const char* name : names)
        registers.push_back({name, 0});
    registers[0].second = addresses[0];
    registers[1].second = addresses.size() > 1 ? addresses[1] : 0;
    registers[2].second = kStackPointer;
    registers[34].second = 7;  // MCAUSE: store access fault
    std::string text =
        "Guru Meditation Error: Core  0 panic'ed (Store access fault). Exception "
        "was unhandled.\r\n\r\n" +
        register_dump(registers) + "\r\nStack memory:\r\n";
    // The addresses after MEPC and RA as the first words of the stack.
    for (std::uint32_t line = 0; line < 2; ++line) {
        char start[16];
        // Each line is labelled with the stack address of its first word, and the two labels are
        // 32 bytes apart.
        std::snprintf(start, sizeof start, "%08x:", kStackPointer + line * 32);
        text += start;
        for (std::size_t i = line * 8; i < line * 8 + 8; ++i) {
            // The two lines of eight words show addresses[2] through addresses[17]; any missing
            // word reads 0xa5a5a5a5.
            const std::size_t from = i + 2;
            text += " " + word(from < addresses.size() ? addresses[from] : 0xa5a5a5a5);
        }
        text += "\r\n";
    }
    return text + kTrailer;
}

}  // namespace

bool firmware_runs(const ChipProfile& chip, const FlashMemory& flash) {
    // Uses the same search order as firmware_boot_text and tries the bootloader's offset only when
    // nothing image-like is at kAppOffset.
    std::optional<std::string> found = image_line(chip, flash, kAppOffset);
    if (!found)
        found = image_line(chip, flash, chip.bootloader_offset);
    // A refusal is an image that is found but does not run; only the success line starts with
    // Hello.
    return found && found->rfind("Hello", 0) == 0;
}

CrashReport crash_report(const ChipProfile& chip, const std::vector<std::uint32_t>& addresses) {
    const std::string text = chip.riscv ? riscv_report(addresses) : xtensa_report(addresses);
    // Cut within the first address: a read that ends there sees half a line.
    const std::size_t cut = text.find(word(addresses.at(0))) + 6;
    return {text.substr(0, cut), text.substr(cut)};
}

std::string firmware_boot_text(const ChipProfile& chip, const FlashMemory& flash) {
    std::string text;
    // Chips without a boot log get the garbled line in place of a banner.
    if (chip.boot_log.empty()) {
        text = std::string(kGarbledBootLog) + "\r\n";
    }
    for (const std::string& line : chip.boot_log) {
        // The profile's download-mode line is left out of a boot from flash.
        if (line == "waiting for download")
            continue;
        const auto mode = line.find("boot:");
        // A line that starts with rst: and contains boot: keeps what comes before boot:, and the
        // profile's flash_boot_mode takes the place of the rest.
        const bool reset_line = line.rfind("rst:", 0) == 0 && mode != std::string::npos;
        text += (reset_line ? line.substr(0, mode) + chip.flash_boot_mode : line) + "\r\n";
    }
    std::optional<std::string> found = image_line(chip, flash, kAppOffset);
    if (!found)
        found = image_line(chip, flash, chip.bootloader_offset);
    if (found)
        return text + *found + "\r\n";
    // The complaint shows the first word at the bootloader's offset, or 0xffffffff when the flash
    // is too small to hold it.
    const std::uint32_t header = flash.contains(chip.bootloader_offset, 4)
                                     ? word_at(flash.read(chip.bootloader_offset, 4), 0)
                                     : 0xFFFFFFFF;
    char complaint[40];
    std::snprintf(complaint, sizeof complaint, "invalid header: 0x%08x\r\n", header);
    return text + complaint;
}

}  // namespace vchip
