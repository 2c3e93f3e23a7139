/*
 * Turns serial output into that same output plus decoded crash addresses. feed splits incoming
 * bytes at line feeds, passes them through, and gathers each line in line_ until its line feed
 * arrives. decoded then scans the whole line for 0x followed by eight hex digits and asks the ELF
 * symbols about each one. line_ is the only state carried between calls.
 */
#include "crash_decoder/crash_lines.h"

#include <algorithm>
#include <cctype>
#include <cstdio>

namespace crash_decoder {

namespace {

constexpr std::size_t address_digits = 8;
// Beyond this a "line" is no text line; what an address needs is kept.
constexpr std::size_t longest_line = 4096;
// Two for "0x" plus eight digits: enough to keep an address whose start arrived before the trim.
constexpr std::size_t kept_of_long_line = 2 + address_digits;

bool is_hex(char c) {
    return std::isxdigit(static_cast<unsigned char>(c)) != 0;
}

}  // namespace

std::string describe(std::uint32_t address, const CodeLocation& location) {
    char prefix[16];
    // "0x" plus eight digits plus the terminator fits well inside 16 bytes.
    std::snprintf(prefix, sizeof prefix, "0x%08x", address);
    const std::string where =
        location.file.empty() ? "??:?" : location.file + ":" + std::to_string(location.line);
    return std::string(prefix) + ": " + location.function + " at " + where;
}

std::string CrashLineDecoder::decoded(std::string_view line) const {
    std::string lines;
    // Every 0x followed by eight hex digits, as ESP-IDF's monitor looks.
    for (std::size_t at = line.find("0x"); at != std::string_view::npos;
         at = line.find("0x", at + 1)) {
        // Fewer than ten characters left cannot hold "0x" and eight digits.
        if (line.size() - at < 2 + address_digits) {
            continue;
        }
        const std::string_view digits = line.substr(at + 2, address_digits);
        // For example, "PC: 0x42001234" passes this check, while "0x4200zz34" is skipped.
        if (!std::all_of(digits.begin(), digits.end(), is_hex)) {
            continue;
        }
        // stoul cannot fail here: eight checked hex digits always fit in 32 bits.
        const auto address =
            static_cast<std::uint32_t>(std::stoul(std::string(digits), nullptr, 16));
        // Addresses the ELF file has no code for produce no line at all.
        if (const auto location = symbols_.locate(address)) {
            lines += describe(address, *location) + "\n";
        }
    }
    return lines;
}

std::string CrashLineDecoder::feed(std::string_view received) {
    std::string shown;
    while (!received.empty()) {
        const std::size_t end = received.find('\n');
        const std::string_view piece =
            end == std::string_view::npos ? received : received.substr(0, end + 1);
        shown.append(piece);
        line_.append(piece);
        received.remove_prefix(piece.size());
        // The decoded lines follow the raw line that contains its line feed, in the same returned
        // string.
        if (end != std::string_view::npos) {
            shown += decoded(line_);
            line_.clear();
        } else if (line_.size() > longest_line) {
            line_.erase(0, line_.size() - kept_of_long_line);
        }
    }
    return shown;
}

}  // namespace crash_decoder
