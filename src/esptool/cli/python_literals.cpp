/*
 * Reproduces Python's spellings and parsing rules in C++: repr() quoting, signed hex, int() with
 * or without auto base, and POSIX shlex word splitting. The functions keep no state and share only
 * the character tests in the anonymous namespace, so they can be called in any order. Numbers that
 * Python would refuse come back as nullopt, while bad shell lines throw FatalError.
 */
#include "esptool/cli/python_literals.h"

#include <cstdio>

#include "esptool/base/errors.h"
#include "esptool/base/text_format.h"

namespace esptool {
namespace {

bool is_python_space(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}

int digit_value(char c) {
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    if (c >= 'a' && c <= 'z') {
        return c - 'a' + 10;
    }
    if (c >= 'A' && c <= 'Z') {
        return c - 'A' + 10;
    }
    // 99 is above every base this code uses, so any non-digit fails the `digit >= base` test in
    // parse_python_int.
    return 99;
}

}  // namespace

std::string join(const std::vector<std::string>& parts, std::string_view separator) {
    std::string joined;
    for (std::size_t i = 0; i < parts.size(); ++i) {
        if (i > 0) {
            joined += separator;
        }
        joined += parts[i];
    }
    return joined;
}

std::string python_repr(std::string_view text) {
    const bool has_single = text.find('\'') != std::string_view::npos;
    const bool has_double = text.find('"') != std::string_view::npos;
    // Double quotes are chosen only when the text holds a single quote and no double quote: it's
    // gives "it's", while a'b"c stays in single quotes with the ' escaped.
    const char quote = (has_single && !has_double) ? '"' : '\'';
    std::string repr(1, quote);
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if (c == '\\' || c == quote) {
            repr += '\\';
            repr += c;
        } else if (c == '\n') {
            repr += "\\n";
        } else if (c == '\r') {
            repr += "\\r";
        } else if (c == '\t') {
            repr += "\\t";
        } else if (byte < 0x20 || byte == 0x7f) {
            static const char* digits = "0123456789abcdef";
            repr += "\\x";
            repr += digits[byte >> 4];
            repr += digits[byte & 0xf];
        } else {
            repr += c;
        }
    }
    repr += quote;
    return repr;
}

std::string python_hex(std::int64_t value) {
    // Negating in unsigned arithmetic keeps INT64_MIN representable: its magnitude
    // 0x8000000000000000 prints as -8000000000000000.
    const auto magnitude =
        value < 0 ? 0 - static_cast<std::uint64_t>(value) : static_cast<std::uint64_t>(value);
    return (value < 0 ? "-" : "") + format("%llx", static_cast<unsigned long long>(magnitude));
}

std::optional<std::int64_t> parse_python_int(std::string_view text, bool auto_base) {
    while (!text.empty() && is_python_space(text.front())) {
        text.remove_prefix(1);
    }
    while (!text.empty() && is_python_space(text.back())) {
        text.remove_suffix(1);
    }
    bool negative = false;
    if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
        negative = text.front() == '-';
        text.remove_prefix(1);
    }
    int base = 10;
    bool prefixed = false;
    // A 0x/0o/0b prefix counts only in auto base; OR-ing with 0x20 lower-cases the marker, so 0X1F
    // works too. A lone 0, or 0 followed by a digit, keeps base 10.
    if (auto_base && text.size() >= 2 && text[0] == '0') {
        const char marker = static_cast<char>(text[1] | 0x20);
        base = marker == 'x' ? 16 : marker == 'o' ? 8 : marker == 'b' ? 2 : 10;
        if (base != 10) {
            text.remove_prefix(2);
            prefixed = true;
        }
    }
    // As in Python, int('007', 0) is refused while int('000', 0) gives 0: leading zeros are
    // allowed only when every digit is zero.
    const bool refuse_leading_zero = auto_base && base == 10;
    std::uint64_t magnitude = 0;
    bool overflow = false;
    bool any_digit = false;
    bool after_underscore = false;
    bool leading_zero = false;
    for (const char c : text) {
        if (c == '_') {
            // An underscore may follow a prefix (0x_ff) but may not start a bare number, and two
            // in a row fail.
            if (after_underscore || (!any_digit && !prefixed)) {
                return std::nullopt;
            }
            after_underscore = true;
            continue;
        }
        const int digit = digit_value(c);
        if (digit >= base) {
            return std::nullopt;
        }
        if (!any_digit && refuse_leading_zero && digit == 0) {
            leading_zero = true;
        } else if (leading_zero && digit != 0) {
            return std::nullopt;
        }
        any_digit = true;
        after_underscore = false;
        // After an overflow the loop keeps scanning, so a later bad character still yields nullopt
        // rather than a saturated value.
        if (magnitude > (UINT64_MAX - static_cast<std::uint64_t>(digit)) / base) {
            overflow = true;
        } else {
            magnitude = magnitude * base + static_cast<std::uint64_t>(digit);
        }
    }
    if (!any_digit || after_underscore) {
        return std::nullopt;
    }
    if (overflow || magnitude > static_cast<std::uint64_t>(INT64_MAX)) {
        // A magnitude of 2^63 with a minus sign also lands here and gives INT64_MIN, which is the
        // exact value.
        return negative ? INT64_MIN : INT64_MAX;
    }
    const auto value = static_cast<std::int64_t>(magnitude);
    return negative ? -value : value;
}

std::vector<std::string> split_shell_words(const std::string& line, const std::string& file) {
    std::vector<std::string> words;
    std::string word;
    bool in_word = false;
    char quote = 0;
    for (std::size_t i = 0; i < line.size(); ++i) {
        const char c = line[i];
        if (quote == '\'') {
            if (c == '\'') {
                quote = 0;
            } else {
                word += c;
            }
        } else if (quote == '"') {
            if (c == '"') {
                quote = 0;
            } else if (c == '\\' && i + 1 < line.size() &&
                       (line[i + 1] == '"' || line[i + 1] == '\\')) {
                // Inside double quotes a backslash escapes only " and \; before any other
                // character it stays in the word literally.
                word += line[++i];
            } else {
                word += c;
            }
        } else if (c == '\'' || c == '"') {
            quote = c;
            // Setting in_word at the opening quote makes '' or "" produce an empty word.
            in_word = true;
        } else if (c == '\\') {
            if (i + 1 >= line.size()) {
                throw FatalError("No escaped character at the end of a line in " + file);
            }
            // Outside quotes a backslash takes the next character literally, spaces and quotes
            // included.
            word += line[++i];
            in_word = true;
        } else if (is_python_space(c)) {
            if (in_word) {
                words.push_back(word);
                word.clear();
                in_word = false;
            }
        } else {
            word += c;
            in_word = true;
        }
    }
    if (quote != 0) {
        throw FatalError("No closing quotation in " + file);
    }
    if (in_word) {
        words.push_back(word);
    }
    return words;
}

}  // namespace esptool
