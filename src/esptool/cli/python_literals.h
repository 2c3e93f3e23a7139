#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// Python's spellings of values, so that esptool's messages and its reading of
// numbers and @file lines come out as they do under Python.

namespace esptool {

// separator.join(parts).
std::string join(const std::vector<std::string>& parts, std::string_view separator);

// Python's repr() of a str, as argparse quotes values in its messages.
std::string python_repr(std::string_view text);

// Python's "%x": a sign before the digits.
std::string python_hex(std::int64_t value);

// Python's int(text) or, with `auto_base`, int(text, 0): surrounding spaces,
// a sign, 0x/0o/0b prefixes and single underscores between digits; a decimal
// with a leading zero is refused in auto base. Values beyond 64 bits saturate,
// which every later range check rejects. nullopt when Python would raise.
std::optional<std::int64_t> parse_python_int(std::string_view text, bool auto_base);

// Python's shlex.split() in POSIX mode, without comments: how esptool splits
// each line of an @file. An unbalanced quote or a trailing backslash throws
// FatalError naming `file`.
std::vector<std::string> split_shell_words(const std::string& line, const std::string& file);

}  // namespace esptool
