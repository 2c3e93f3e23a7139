/*
 * Parses an esptool command line the way esptool's own parser does. @file words are expanded
 * first. A table-driven imitation of argparse then runs the main parser, whose command action
 * starts a second parse with that command's parser over the same Namespace. The result is checked
 * and turned into ParsedArguments, with defaults taken from the environment lookup, and options
 * this engine cannot honour are refused with FatalError. Argument errors print the usage and exit
 * with status 2 through ExitRequest.
 */
#include "arguments.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <string_view>

#include "errors.h"

// The grammar below mirrors esptool 4.11 on Python 3.11's argparse, quirks
// included (prefix abbreviations, option classification before the command is
// known, "--" handling), so that scripts written for esptool behave the same.

namespace esptool {
namespace {

// Help texts as argparse lays them out at 80 columns. The usage block is the
// first paragraph of each.
constexpr const char* kMainHelp = R"HELP(usage: esptool [-h]
               [--chip {auto,esp8266,esp32,esp32s2,esp32s3beta2,esp32s3,esp32c3,esp32c6beta,esp32h2beta1,esp32h2beta2,esp32c2,esp32c6,esp32c61,esp32c5,esp32c5beta3,esp32h2,esp32h21,esp32p4,esp32h4}]
               [--port PORT] [--baud BAUD] [--port-filter PORT_FILTER]
               [--before {default_reset,usb_reset,no_reset,no_reset_no_sync}]
               [--after {hard_reset,soft_reset,no_reset,no_reset_stub,watchdog_reset}]
               [--no-stub] [--trace] [--override-vddsdio [{1.8V,1.9V,OFF}]]
               [--connect-attempts CONNECT_ATTEMPTS]
               {load_ram,dump_mem,read_mem,write_mem,write_flash,run,image_info,make_image,elf2image,read_mac,chip_id,flash_id,read_flash_status,write_flash_status,read_flash,verify_flash,erase_flash,erase_region,read_flash_sfdp,merge_bin,get_security_info,version}
               ...

esptool.py v4.11.0 - Espressif chips ROM Bootloader Utility

positional arguments:
  {load_ram,dump_mem,read_mem,write_mem,write_flash,run,image_info,make_image,elf2image,read_mac,chip_id,flash_id,read_flash_status,write_flash_status,read_flash,verify_flash,erase_flash,erase_region,read_flash_sfdp,merge_bin,get_security_info,version}
                        Run esptool.py {command} -h for additional help
    load_ram            Download an image to RAM and execute
    dump_mem            Dump arbitrary memory to disk
    read_mem            Read arbitrary memory location
    write_mem           Read-modify-write to arbitrary memory location
    write_flash         Write a binary blob to flash
    run                 Run application code in flash
    image_info          Dump headers from a binary file (bootloader or
                        application)
    make_image          Create an application image from binary files
    elf2image           Create an application image from ELF file
    read_mac            Read MAC address from OTP ROM
    chip_id             Read Chip ID from OTP ROM
    flash_id            Read SPI flash manufacturer and device ID
    read_flash_status   Read SPI flash status register
    write_flash_status  Write SPI flash status register
    read_flash          Read SPI flash content
    verify_flash        Verify a binary blob against flash
    erase_flash         Perform Chip Erase on SPI flash
    erase_region        Erase a region of the flash
    read_flash_sfdp     Read SPI flash SFDP (Serial Flash Discoverable
                        Parameters)
    merge_bin           Merge multiple raw binary files into a single file for
                        later flashing
    get_security_info   Get some security-related data
    version             Print esptool version

options:
  -h, --help            show this help message and exit
  --chip {auto,esp8266,esp32,esp32s2,esp32s3beta2,esp32s3,esp32c3,esp32c6beta,esp32h2beta1,esp32h2beta2,esp32c2,esp32c6,esp32c61,esp32c5,esp32c5beta3,esp32h2,esp32h21,esp32p4,esp32h4}, -c {auto,esp8266,esp32,esp32s2,esp32s3beta2,esp32s3,esp32c3,esp32c6beta,esp32h2beta1,esp32h2beta2,esp32c2,esp32c6,esp32c61,esp32c5,esp32c5beta3,esp32h2,esp32h21,esp32p4,esp32h4}
                        Target chip type
  --port PORT, -p PORT  Serial port device
  --baud BAUD, -b BAUD  Serial port baud rate used when flashing/reading
  --port-filter PORT_FILTER
                        Serial port device filter, can be vid=NUMBER,
                        pid=NUMBER, name=SUBSTRING
  --before {default_reset,usb_reset,no_reset,no_reset_no_sync}
                        What to do before connecting to the chip
  --after {hard_reset,soft_reset,no_reset,no_reset_stub,watchdog_reset}, -a {hard_reset,soft_reset,no_reset,no_reset_stub,watchdog_reset}
                        What to do after esptool.py is finished
  --no-stub             Disable launching the flasher stub, only talk to ROM
                        bootloader. Some features will not be available.
  --trace, -t           Enable trace-level output of esptool.py interactions.
  --override-vddsdio [{1.8V,1.9V,OFF}]
                        Override ESP32 VDDSDIO internal voltage regulator (use
                        with care)
  --connect-attempts CONNECT_ATTEMPTS
                        Number of attempts to connect, negative or 0 for
                        infinite. Default: 7.
)HELP";

// For each help text, everything before its first blank line is what Parser::usage prints ahead of
// an error message.
constexpr const char* kWriteFlashHelp = R"HELP(usage: esptool write_flash [-h] [--erase-all]
                           [--flash_freq {keep,80m,60m,48m,40m,30m,26m,24m,20m,16m,15m,12m}]
                           [--flash_mode {keep,qio,qout,dio,dout}]
                           [--flash_size {detect,keep,256KB,512KB,1MB,2MB,2MB-c1,4MB,4MB-c1,8MB,16MB,32MB,64MB,128MB}]
                           [--spi-connection SPI_CONNECTION] [--no-progress]
                           [--verify] [--encrypt]
                           [--encrypt-files <address> <filename> [<address> <filename> ...]]
                           [--ignore-flash-encryption-efuse-setting] [--force]
                           [--compress | --no-compress]
                           <address> <filename> [<address> <filename> ...]

positional arguments:
  <address> <filename>  Address followed by binary filename, separated by
                        space

options:
  -h, --help            show this help message and exit
  --erase-all, -e       Erase all regions of flash (not just write areas)
                        before programming
  --flash_freq {keep,80m,60m,48m,40m,30m,26m,24m,20m,16m,15m,12m}, -ff {keep,80m,60m,48m,40m,30m,26m,24m,20m,16m,15m,12m}
                        SPI Flash frequency
  --flash_mode {keep,qio,qout,dio,dout}, -fm {keep,qio,qout,dio,dout}
                        SPI Flash mode
  --flash_size {detect,keep,256KB,512KB,1MB,2MB,2MB-c1,4MB,4MB-c1,8MB,16MB,32MB,64MB,128MB}, -fs {detect,keep,256KB,512KB,1MB,2MB,2MB-c1,4MB,4MB-c1,8MB,16MB,32MB,64MB,128MB}
                        SPI Flash size in MegaBytes (1MB, 2MB, 4MB, 8MB, 16MB,
                        32MB, 64MB, 128MB) plus ESP8266-only (256KB, 512KB,
                        2MB-c1, 4MB-c1)
  --spi-connection SPI_CONNECTION, -sc SPI_CONNECTION
                        Override default SPI Flash connection. Value can be
                        SPI, HSPI or a comma-separated list of 5 I/O numbers
                        to use for SPI flash (CLK,Q,D,HD,CS). Not supported
                        with ESP8266.
  --no-progress, -p     Suppress progress output
  --verify              Verify just-written data on flash (mostly superfluous,
                        data is read back during flashing)
  --encrypt             Apply flash encryption when writing data (required
                        correct efuse settings)
  --encrypt-files <address> <filename> [<address> <filename> ...]
                        Files to be encrypted on the flash. Address followed
                        by binary filename, separated by space.
  --ignore-flash-encryption-efuse-setting
                        Ignore flash encryption efuse settings
  --force               Force write, skip security and compatibility checks.
                        Use with caution!
  --compress, -z        Compress data in transfer (default unless --no-stub is
                        specified)
  --no-compress, -u     Disable data compression during transfer (default if
                        --no-stub is specified)
)HELP";

constexpr const char* kEraseFlashHelp =
    R"HELP(usage: esptool erase_flash [-h] [--force] [--spi-connection SPI_CONNECTION]

options:
  -h, --help            show this help message and exit
  --force               Erase flash even if security features are enabled
  --spi-connection SPI_CONNECTION, -sc SPI_CONNECTION
                        Override default SPI Flash connection. Value can be
                        SPI, HSPI or a comma-separated list of 5 I/O numbers
                        to use for SPI flash (CLK,Q,D,HD,CS). Not supported
                        with ESP8266.
)HELP";

constexpr const char* kFlashIdHelp =
    R"HELP(usage: esptool flash_id [-h] [--spi-connection SPI_CONNECTION]

options:
  -h, --help            show this help message and exit
  --spi-connection SPI_CONNECTION, -sc SPI_CONNECTION
                        Override default SPI Flash connection. Value can be
                        SPI, HSPI or a comma-separated list of 5 I/O numbers
                        to use for SPI flash (CLK,Q,D,HD,CS). Not supported
                        with ESP8266.
)HELP";

constexpr const char* kChipIdHelp = R"HELP(usage: esptool chip_id [-h]

options:
  -h, --help  show this help message and exit
)HELP";

constexpr const char* kReadMacHelp = R"HELP(usage: esptool read_mac [-h]

options:
  -h, --help  show this help message and exit
)HELP";

constexpr const char* kVersionHelp = R"HELP(usage: esptool version [-h]

options:
  -h, --help  show this help message and exit
)HELP";

// The full --chip choice list, as the help text shows it. kSupportedChips below is the smaller set
// this engine connects to, checked only after parsing.
const std::vector<std::string> kChipChoices = {
    "auto",    "esp8266",  "esp32",       "esp32s2",      "esp32s3beta2",
    "esp32s3", "esp32c3",  "esp32c6beta", "esp32h2beta1", "esp32h2beta2",
    "esp32c2", "esp32c6",  "esp32c61",    "esp32c5",      "esp32c5beta3",
    "esp32h2", "esp32h21", "esp32p4",     "esp32h4"};
const std::vector<std::string> kSupportedChips = {
    "auto", "esp8266", "esp32", "esp32s2", "esp32s3", "esp32c3", "esp32c6", "esp32h2", "esp32c2"};
const std::vector<std::string> kBeforeChoices = {"default_reset", "usb_reset", "no_reset",
                                                 "no_reset_no_sync"};
const std::vector<std::string> kAfterChoices = {"hard_reset", "soft_reset", "no_reset",
                                                "no_reset_stub", "watchdog_reset"};
const std::vector<std::string> kFlashFreqChoices = {"keep", "80m", "60m", "48m", "40m", "30m",
                                                    "26m",  "24m", "20m", "16m", "15m", "12m"};
const std::vector<std::string> kFlashModeChoices = {"keep", "qio", "qout", "dio", "dout"};
const std::vector<std::string> kFlashSizeChoices = {"detect", "keep",   "256KB", "512KB",  "1MB",
                                                    "2MB",    "2MB-c1", "4MB",   "4MB-c1", "8MB",
                                                    "16MB",   "32MB",   "64MB",  "128MB"};
// Every esptool command name is a valid choice. An unsupported but real name reaches run_command
// and gets a clear refusal, while a misspelt one gets argparse's "invalid choice" message.
const std::vector<std::string> kCommandChoices = {"load_ram",          "dump_mem",
                                                  "read_mem",          "write_mem",
                                                  "write_flash",       "run",
                                                  "image_info",        "make_image",
                                                  "elf2image",         "read_mac",
                                                  "chip_id",           "flash_id",
                                                  "read_flash_status", "write_flash_status",
                                                  "read_flash",        "verify_flash",
                                                  "erase_flash",       "erase_region",
                                                  "read_flash_sfdp",   "merge_bin",
                                                  "get_security_info", "version"};

// The 4 KiB flash sector size. Being a power of two, ~(kSectorSize - 1) masks an address down to
// the start of its sector.
constexpr std::int64_t kSectorSize = 0x1000;

bool contains(const std::vector<std::string>& list, const std::string& value) {
    return std::find(list.begin(), list.end(), value) != list.end();
}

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

// Python's repr() of a str, as argparse quotes values in its messages.
std::string python_repr(std::string_view text) {
    // Like Python, the text uses single quotes unless it holds a single quote and no double quote.
    // For example, it's becomes "it's", and a"b'c becomes 'a"b\'c'.
    const bool has_single = text.find('\'') != std::string_view::npos;
    const bool has_double = text.find('"') != std::string_view::npos;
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
    // 99 marks a non-digit. It is above every base used here (at most 16), so the caller's digit
    // >= base check refuses it, just as it refuses letters past f.
    return 99;
}

// Python's int(text) or, with `auto_base`, int(text, 0): surrounding spaces,
// a sign, 0x/0o/0b prefixes and single underscores between digits; a decimal
// with a leading zero is refused in auto base. Values beyond 64 bits saturate,
// which every later range check rejects.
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
    if (auto_base && text.size() >= 2 && text[0] == '0') {
        // OR with 0x20 lowercases an ASCII letter, so "0X1F" is read as hex 31.
        const char marker = static_cast<char>(text[1] | 0x20);
        base = marker == 'x' ? 16 : marker == 'o' ? 8 : marker == 'b' ? 2 : 10;
        if (base != 10) {
            text.remove_prefix(2);
            prefixed = true;
        }
    }
    // As in Python's int(text, 0), "000" gives 0 but "010" is refused. The first zero sets
    // leading_zero, later zeros pass, and the first non-zero digit fails.
    const bool refuse_leading_zero = auto_base && base == 10;
    std::uint64_t magnitude = 0;
    bool overflow = false;
    bool any_digit = false;
    bool after_underscore = false;
    bool leading_zero = false;
    for (const char c : text) {
        if (c == '_') {
            // An underscore may follow a digit or come right after the base prefix (0x_1f). It may
            // not start a plain number or follow another underscore, and a trailing one is refused
            // after the loop.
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
        // The bound is tested before multiplying. After an overflow the remaining digits are still
        // checked, but the result saturates below.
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
        // For example, "-9223372036854775809" gives INT64_MIN. "-9223372036854775808" also lands
        // here and comes out exact.
        return negative ? INT64_MIN : INT64_MAX;
    }
    const auto value = static_cast<std::int64_t>(magnitude);
    // Negating is well defined because value is at most INT64_MAX here.
    return negative ? -value : value;
}

// Python's shlex.split() in POSIX mode, without comments: how esptool splits
// each line of an @file.
std::vector<std::string> split_shell_words(const std::string& line, const std::string& file) {
    std::vector<std::string> words;
    std::string word;
    bool in_word = false;
    char quote = 0;
    for (std::size_t i = 0; i < line.size(); ++i) {
        const char c = line[i];
        // Inside single quotes every character is literal, backslashes included.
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
                word += line[++i];
            } else {
                word += c;
            }
        } else if (c == '\'' || c == '"') {
            quote = c;
            // An opening quote starts a word even if nothing follows before the closing quote, so
            // '' yields one empty word.
            in_word = true;
        } else if (c == '\\') {
            if (i + 1 >= line.size()) {
                // Lines come from getline, so a final backslash has nothing after it to escape and
                // no next line to join.
                throw FatalError("No escaped character at the end of a line in " + file);
            }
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

// esptool replaces each @file word by the words in that file and then shows
// the expanded command line.
std::vector<std::string> expand_argument_files(const std::vector<std::string>& args,
                                               std::ostream& out) {
    std::vector<std::string> expanded;
    bool any_file = false;
    for (const auto& arg : args) {
        if (!arg.starts_with('@')) {
            expanded.push_back(arg);
            continue;
        }
        any_file = true;
        const std::string path = arg.substr(1);
        std::ifstream file(path);
        // The directory case is tested apart from the stream's state, so a directory gets its own
        // message whatever the stream reports.
        if (std::filesystem::is_directory(path)) {
            throw FatalError("Cannot read the argument file " + python_repr(path) +
                             ": it is a directory");
        }
        if (!file) {
            throw FatalError("Cannot read the argument file " + python_repr(path) + ": " +
                             std::strerror(errno));
        }
        for (std::string line; std::getline(file, line);) {
            // A line ending in CR LF loses the CR, so such files split the same as LF-only files.
            if (!line.empty() && line.back() == '\r') {
                line.pop_back();
            }
            const auto words = split_shell_words(line, path);
            expanded.insert(expanded.end(), words.begin(), words.end());
        }
    }
    if (any_file) {
        // The echo joins the expanded words with single spaces and does no re-quoting. std::endl
        // flushes it before any later output.
        out << "esptool.py " << join(expanded, " ") << std::endl;
    }
    return expanded;
}

// ---- A small argparse: just the parts esptool's grammar uses ----

enum class Nargs { Zero, One, Optional, OneOrMore, Parser };
// Text is kept as given and ChipName is normalised. AutoInt parses like int(text, 0) and Int like
// int(text), and both are stored back as decimal text.
enum class ValueType { Text, AutoInt, Int, ChipName };
// Decides what take_action does with the converted values. Help prints and exits, StoreTrue adds a
// flag, Store keeps the first value, Append adds to a list, Custom calls the action's function,
// and Command parses the rest with a command's parser.
enum class Kind { Help, StoreTrue, Store, Append, Custom, Command };

struct FlashPair {
    std::int64_t address;
    std::string path;
    // The file's byte size when parsed (0 for anything but a regular file). In this code it is
    // used only by the overlap check.
    std::int64_t size;
};

// What the parsers collected, keyed by argparse's destination names.
struct Namespace {
    // Numbers are kept as decimal text and read back with stoll when the options are built.
    std::map<std::string, std::string> values;
    std::map<std::string, std::vector<std::string>> lists;
    std::set<std::string> flags;
    std::vector<FlashPair> images;
    std::vector<std::string> unrecognized;  // handed up by the command's parser
};

struct Action;
using CustomCall = std::function<void(const Action&, const std::vector<std::string>&, Namespace&)>;

struct Action {
    std::vector<std::string> option_strings;  // empty for positionals
    std::string dest;
    std::string metavar;
    Kind kind = Kind::Store;
    Nargs nargs = Nargs::One;
    ValueType type = ValueType::Text;
    std::vector<std::string> choices;
    std::optional<std::string> string_default;  // converted at the end when not given
    // Actions sharing a non-negative number may not both be given; -1 means no group.
    int exclusive_group = -1;
    // Set only for Custom actions; it receives the already converted values.
    CustomCall call;
};

struct Parser {
    std::string prog;
    std::string_view help;
    std::vector<Action> actions;

    // The text up to and including the first line feed of the first blank line. A help text with
    // no blank line would give npos + 1, which wraps to 0 and yields an empty usage.
    std::string_view usage() const { return help.substr(0, help.find("\n\n") + 1); }
};

// Thrown during a parse run; ParseRun::run catches it and passes the message to fail.
struct ArgumentError {
    std::string message;
};

struct Streams {
    std::ostream& out;
    std::ostream& err;
};

// For example, an option gives "--chip/-c", the flash pairs give their metavar "<address>
// <filename>", and other positionals give their destination.
std::string action_name(const Action& action) {
    if (!action.option_strings.empty()) {
        return join(action.option_strings, "/");
    }
    return action.metavar.empty() ? action.dest : action.metavar;
}

ArgumentError action_error(const Action& action, const std::string& message) {
    return {"argument " + action_name(action) + ": " + message};
}

// Like argparse's error(): the usage, then "prog: error: message", then exit status 2 through
// ExitRequest, which a caller up the stack must catch.
[[noreturn]] void fail(const Parser& parser, const std::string& message, Streams& io) {
    io.err << parser.usage() << parser.prog << ": error: " << message << '\n';
    throw ExitRequest(2);
}

std::string value_repr(const Action& action, const std::string& value) {
    // Int choices, such as --stub-version's 1 and 2, are shown bare, since argparse prints ints
    // without quotes; all other values are quoted.
    return action.type == ValueType::Int ? value : python_repr(value);
}

std::string convert(const Action& action, const std::string& text) {
    switch (action.type) {
        case ValueType::Text:
            return text;
        case ValueType::ChipName: {
            std::string chip;
            for (const char c : text) {
                if (c != '-' && c != '(' && c != ')') {
                    // Lowercases ASCII and drops -, ( and ), so "ESP32-C3" becomes esp32c3 before
                    // the choice check.
                    chip += (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c;
                }
            }
            return chip;
        }
        case ValueType::AutoInt:
        case ValueType::Int: {
            const bool auto_base = action.type == ValueType::AutoInt;
            const auto number = parse_python_int(text, auto_base);
            if (!number) {
                throw action_error(action, std::string("invalid ") +
                                               (auto_base ? "arg_auto_int" : "int") +
                                               " value: " + python_repr(text));
            }
            // For example, --baud 0x1C200 is stored as "115200".
            return std::to_string(*number);
        }
    }
    return text;
}

void check_choice(const Action& action, const std::string& value) {
    // An empty choice list accepts any value; otherwise the converted value must match one choice
    // exactly.
    if (action.choices.empty() || contains(action.choices, value)) {
        return;
    }
    std::vector<std::string> quoted;
    for (const auto& choice : action.choices) {
        quoted.push_back(value_repr(action, choice));
    }
    throw action_error(action, "invalid choice: " + value_repr(action, value) + " (choose from " +
                                   join(quoted, ", ") + ")");
}

struct OptionMatch {
    const Action* action = nullptr;  // null: looks like an option this parser lacks
    std::string option_string;
    // The text after = for a long option, or after the first two characters of a short one
    // (-b115200).
    std::optional<std::string> explicit_arg;
};

// One parse with one parser. classify marks each word in pattern_ as an option (O), an argument
// (A) or -- (-). consume_all walks that pattern, taking options and positionals in turn. finish
// checks required positionals and applies text defaults. A command positional starts a nested
// ParseRun through run_command_, which writes into the same Namespace.
class ParseRun {
  public:
    ParseRun(const Parser& parser, const std::vector<std::string>& args, Namespace& ns, Streams& io,
             const std::function<std::vector<std::string>(
                 const Action&, const std::vector<std::string>&)>& run_command)
        : parser_(parser), args_(args), ns_(ns), io_(io), run_command_(run_command) {
        // Option names are listed in declaration order; positionals form a queue that
        // consume_positionals takes from the front.
        for (const auto& action : parser_.actions) {
            for (const auto& option_string : action.option_strings) {
                option_actions_.emplace_back(option_string, &action);
            }
            if (action.option_strings.empty()) {
                positionals_.push_back(&action);
            }
        }
    }

    // argparse's parse_known_args: returns the words nobody consumed.
    std::vector<std::string> run() {
        try {
            classify();
            consume_all();
            finish();
        } catch (const ArgumentError& error) {
            fail(parser_, error.message, io_);
        }
        return extras_;
    }

  private:
    const Action* find_exact(const std::string& option_string) const {
        for (const auto& [name, action] : option_actions_) {
            if (name == option_string) {
                return action;
            }
        }
        return nullptr;
    }

    std::vector<OptionMatch> option_tuples(const std::string& arg) const {
        std::vector<OptionMatch> result;
        // For a long form, every option starting with the text before = matches, so --ba finds
        // --baud. Short names never start with two dashes, so they drop out.
        if (arg[1] == '-') {
            const auto equals = arg.find('=');
            const std::string prefix = arg.substr(0, equals);
            std::optional<std::string> explicit_arg;
            if (equals != std::string::npos) {
                explicit_arg = arg.substr(equals + 1);
            }
            for (const auto& [name, action] : option_actions_) {
                if (name.starts_with(prefix)) {
                    result.push_back({action, name, explicit_arg});
                }
            }
        } else {
            // For a single dash, an option equal to the first two characters matches with the rest
            // as its attached value, and so does any option the whole word begins. For example,
            // -b115200 matches -b with the value 115200.
            const std::string short_prefix = arg.substr(0, 2);
            for (const auto& [name, action] : option_actions_) {
                if (name == short_prefix) {
                    result.push_back({action, name, arg.substr(2)});
                } else if (name.starts_with(arg)) {
                    result.push_back({action, name, std::nullopt});
                }
            }
        }
        return result;
    }

    std::optional<OptionMatch> parse_optional(const std::string& arg) const {
        if (arg.empty() || arg[0] != '-') {
            return std::nullopt;
        }
        // An exact name wins before any abbreviation, so --port is never ambiguous with
        // --port-filter.
        if (const Action* action = find_exact(arg)) {
            return OptionMatch{action, arg, std::nullopt};
        }
        if (arg.size() == 1) {
            return std::nullopt;
        }
        if (const auto equals = arg.find('='); equals != std::string::npos) {
            const std::string head = arg.substr(0, equals);
            if (const Action* action = find_exact(head)) {
                return OptionMatch{action, head, arg.substr(equals + 1)};
            }
        }
        const auto tuples = option_tuples(arg);
        // For example, --p in the main parser could match both --port and --port-filter, and is
        // refused.
        if (tuples.size() > 1) {
            std::vector<std::string> names;
            for (const auto& tuple : tuples) {
                names.push_back(tuple.option_string);
            }
            throw ArgumentError{"ambiguous option: " + arg + " could match " + join(names, ", ")};
        }
        if (tuples.size() == 1) {
            return tuples.front();
        }
        // None of our parsers has an option that looks like a negative number.
        static const std::regex negative_number(R"(^-\d+$|^-\d*\.\d+$)");
        // Words such as -5 or -0.5, and any word containing a space, are arguments rather than
        // options.
        if (std::regex_match(arg, negative_number) || arg.find(' ') != std::string::npos) {
            return std::nullopt;
        }
        // Any other dash word is an option this parser lacks. consume_optional hands it up
        // unchanged as an unrecognized word.
        return OptionMatch{nullptr, arg, std::nullopt};
    }

    void classify() {
        bool after_dashes = false;
        // For example, ["-b", "921600", "write_flash", "0x0", "a.bin"] gives "OAAAA". Every word
        // after the first -- becomes A, while the -- itself is marked -.
        for (std::size_t i = 0; i < args_.size(); ++i) {
            if (after_dashes) {
                pattern_ += 'A';
            } else if (args_[i] == "--") {
                pattern_ += '-';
                after_dashes = true;
            } else if (auto match = parse_optional(args_[i])) {
                options_[i] = *match;
                pattern_ += 'O';
            } else {
                pattern_ += 'A';
            }
        }
    }

    // How many of the words described by `tail` an option takes.
    static std::size_t match_option(const Action& action, std::string_view tail) {
        switch (action.nargs) {
            case Nargs::Zero:
                return 0;
            case Nargs::Optional:
                // A bare --override-vddsdio followed by an option, or by nothing, takes no word.
                return !tail.empty() && tail[0] == 'A' ? 1 : 0;
            case Nargs::One:
                if (tail.empty() || tail[0] != 'A') {
                    throw action_error(action, "expected one argument");
                }
                return 1;
            case Nargs::OneOrMore:
            case Nargs::Parser: {
                if (tail.empty() || tail[0] != 'A') {
                    throw action_error(action, "expected at least one argument");
                }
                // OneOrMore and Parser take the whole run of arguments up to the next option or
                // marker.
                const std::size_t count = tail.find_first_not_of('A');
                return count == std::string_view::npos ? tail.size() : count;
            }
        }
        return 0;
    }

    // How many words a positional takes from `tail`, if it matches at all.
    static std::optional<std::size_t> match_positional(const Action& action,
                                                       std::string_view tail) {
        // Leading - markers are skipped. The command positional then takes the whole remaining
        // tail, options included, so the command's own parser sees them. Any other positional
        // takes A and - up to the next option.
        std::size_t i = tail.find_first_not_of('-');
        if (i == std::string_view::npos || tail[i] != 'A') {
            return std::nullopt;
        }
        if (action.nargs == Nargs::Parser) {
            return tail.size();
        }
        const std::size_t end = tail.find_first_not_of("A-", i);
        return end == std::string_view::npos ? tail.size() : end;
    }

    std::size_t consume_positionals(std::size_t start) {
        if (positionals_.empty()) {
            return start;
        }
        const Action& action = *positionals_.front();
        const auto count = match_positional(action, std::string_view(pattern_).substr(start));
        if (!count) {
            return start;
        }
        // Each positional is used once: it leaves the queue before it acts.
        positionals_.erase(positionals_.begin());
        take_action(action, {args_.begin() + static_cast<std::ptrdiff_t>(start),
                             args_.begin() + static_cast<std::ptrdiff_t>(start + *count)});
        return start + *count;
    }

    struct PendingAction {
        const Action* action;
        std::vector<std::string> args;
    };

    std::size_t consume_optional(std::size_t start) {
        OptionMatch match = options_.at(start);
        std::vector<PendingAction> pending;
        std::size_t stop = start + 1;
        // The loop only repeats to unpack joined short flags; each pass either breaks, throws, or
        // moves on to the next letter.
        while (true) {
            if (match.action == nullptr) {
                extras_.push_back(args_[start]);
                return start + 1;
            }
            const Action& action = *match.action;
            if (match.explicit_arg) {
                const std::string explicit_arg = *match.explicit_arg;
                const std::size_t count = match_option(action, "A");
                // For example, -zu in write_flash: -z takes no value and u is left over, so -z is
                // queued and -u is looked up next. -u then runs in the same group as -z and is
                // refused with "not allowed with argument --compress/-z".
                if (count == 0 && match.option_string[1] != '-' && !explicit_arg.empty()) {
                    // "-zu": a flag followed by more single-letter options
                    pending.push_back({&action, {}});
                    const std::string next =
                        std::string(1, match.option_string[0]) + explicit_arg[0];
                    const Action* next_action = find_exact(next);
                    if (next_action == nullptr) {
                        throw action_error(
                            action, "ignored explicit argument " + python_repr(explicit_arg));
                    }
                    match = {next_action, next,
                             explicit_arg.size() > 1 ? std::optional(explicit_arg.substr(1))
                                                     : std::nullopt};
                } else if (count == 1) {
                    pending.push_back({&action, {explicit_arg}});
                    break;
                } else {
                    // A long flag with a value attached (--verify=yes) or a short flag with an
                    // empty one (-z=) is refused with the attached text quoted.
                    throw action_error(action,
                                       "ignored explicit argument " + python_repr(explicit_arg));
                }
            } else {
                // With no attached value, the option takes its words from the pattern after it; a
                // value option followed by an option or by nothing throws here.
                const std::size_t count =
                    match_option(action, std::string_view(pattern_).substr(start + 1));
                stop = start + 1 + count;
                pending.push_back({&action,
                                   {args_.begin() + static_cast<std::ptrdiff_t>(start + 1),
                                    args_.begin() + static_cast<std::ptrdiff_t>(stop)}});
                break;
            }
        }
        // Queued actions run only after the whole word is understood, so an unknown letter in -zX
        // stores nothing.
        for (const auto& [action, values] : pending) {
            take_action(*action, values);
        }
        return stop;
    }

    void consume_all() {
        std::size_t start = 0;
        // Before each option, the positionals get the gap in front of it. Words no positional
        // takes become extras, and after the last option the remaining positionals get one last
        // try.
        while (!options_.empty() && start <= options_.rbegin()->first) {
            const std::size_t next_option = options_.lower_bound(start)->first;
            if (start != next_option) {
                const std::size_t end = consume_positionals(start);
                if (end > start) {
                    start = end;
                    continue;
                }
            }
            // The positionals took nothing from the gap, so its words are kept as unrecognized and
            // parsing resumes at the option.
            if (!options_.contains(start)) {
                extras_.insert(extras_.end(), args_.begin() + static_cast<std::ptrdiff_t>(start),
                               args_.begin() + static_cast<std::ptrdiff_t>(next_option));
                start = next_option;
            }
            start = consume_optional(start);
        }
        const std::size_t stop = consume_positionals(start);
        extras_.insert(extras_.end(), args_.begin() + static_cast<std::ptrdiff_t>(stop),
                       args_.end());
    }

    void take_action(const Action& action, std::vector<std::string> values) {
        // seen_ also lets finish skip a positional that took words, so it is not reported as
        // missing.
        seen_.insert(&action);
        if (action.nargs != Nargs::Parser) {
            // The first -- among an action's words is dropped. A command keeps it, because its own
            // parser needs it to mark what follows as arguments.
            if (auto dashes = std::find(values.begin(), values.end(), "--");
                dashes != values.end()) {
                values.erase(dashes);
            }
        }
        std::vector<std::string> converted;
        for (const auto& value : values) {
            converted.push_back(convert(action, value));
            // For a command, only the first word (its name) is checked against the choices; the
            // other words belong to the command's parser.
            if (action.nargs != Nargs::Parser || converted.size() == 1) {
                check_choice(action, converted.back());
            }
        }
        // An option with an optional value given bare stores argparse's
        // const (None), which is also its default: it does not count as given.
        const bool given = !(action.nargs == Nargs::Optional && values.empty());
        if (given) {
            seen_non_default_.insert(&action);
            // Only given actions take part, so a bare optional value never clashes with its group.
            if (action.exclusive_group >= 0) {
                for (const auto& other : parser_.actions) {
                    if (&other != &action && other.exclusive_group == action.exclusive_group &&
                        seen_non_default_.contains(&other)) {
                        throw action_error(action,
                                           "not allowed with argument " + action_name(other));
                    }
                }
            }
        }
        switch (action.kind) {
            case Kind::Help:
                // Help prints the whole text and ends the run with status 0 wherever it appears;
                // later words are never examined.
                io_.out << parser_.help;
                throw ExitRequest(0);
            case Kind::StoreTrue:
                ns_.flags.insert(action.dest);
                break;
            case Kind::Store:
                if (converted.empty()) {
                    // A bare --override-vddsdio removes any stored value, so the later checks see
                    // it as not given.
                    ns_.values.erase(action.dest);
                } else {
                    ns_.values[action.dest] = converted.front();
                }
                break;
            case Kind::Append:
                ns_.lists[action.dest].push_back(converted.front());
                break;
            case Kind::Custom:
                action.call(action, converted, ns_);
                break;
            case Kind::Command: {
                // The command parser's leftovers are added to the shared Namespace;
                // parse_arguments reports them together with the main parser's.
                const auto rest = run_command_(action, converted);
                ns_.unrecognized.insert(ns_.unrecognized.end(), rest.begin(), rest.end());
                break;
            }
        }
    }

    // Required positionals, then defaults that came as text (the environment).
    void finish() {
        std::vector<std::string> missing;
        for (const auto& action : parser_.actions) {
            if (seen_.contains(&action)) {
                continue;
            }
            // A command positional is never required, so esptool with no words parses to no
            // command at all.
            if (action.option_strings.empty() && action.kind != Kind::Command) {
                missing.push_back(action_name(action));
            } else if (action.string_default) {
                // Text defaults are converted here but not checked against the choices. A bad
                // ESPTOOL_BEFORE therefore gets through to require_choice, while a bad
                // ESPTOOL_BAUD fails here as an argument error.
                ns_.values[action.dest] = convert(action, *action.string_default);
            }
        }
        if (!missing.empty()) {
            throw ArgumentError{"the following arguments are required: " + join(missing, ", ")};
        }
    }

    const Parser& parser_;
    const std::vector<std::string>& args_;
    Namespace& ns_;
    Streams& io_;
    const std::function<std::vector<std::string>(const Action&, const std::vector<std::string>&)>&
        run_command_;
    std::vector<std::pair<std::string, const Action*>> option_actions_;  // declaration order
    std::vector<const Action*> positionals_;
    // Maps a word's index to its option match; being ordered lets lower_bound find the next option
    // after a position.
    std::map<std::size_t, OptionMatch> options_;
    std::string pattern_;
    std::vector<std::string> extras_;
    std::set<const Action*> seen_;
    // Holds the actions that were actually given, for the exclusive-group check.
    std::set<const Action*> seen_non_default_;
};

// ---- esptool's grammar ----

// Python's "%x": a sign before the digits.
std::string python_hex(std::int64_t value) {
    char digits[24];
    // Negating in unsigned arithmetic handles INT64_MIN without signed overflow.
    const auto magnitude =
        value < 0 ? 0 - static_cast<std::uint64_t>(value) : static_cast<std::uint64_t>(value);
    std::snprintf(digits, sizeof digits, "%llx", static_cast<unsigned long long>(magnitude));
    // For example, -16 gives "-10", so a caller's "0x" prefix reads 0x-10, as Python prints it.
    return (value < 0 ? "-" : "") + std::string(digits);
}

// esptool opens each file while parsing, so a missing or unreadable file is
// an argument error worded as Python's OSError.
std::int64_t file_size_or_error(const Action& action, const std::string& path) {
    // Non-blocking, so that naming a FIFO cannot hang the parser.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    // For example, a missing file gives "[Errno 2] No such file or directory: 'a.bin'" after the
    // argument's name.
    int error = fd < 0 ? errno : 0;
    struct stat info {};
    if (fd >= 0) {
        if (::fstat(fd, &info) != 0) {
            error = errno;
        } else if (S_ISDIR(info.st_mode)) {
            // A directory opens for reading, so it is refused with EISDIR once fstat shows what it
            // is.
            error = EISDIR;
        }
        ::close(fd);
    }
    if (error != 0) {
        throw action_error(action, "[Errno " + std::to_string(error) + "] " + std::strerror(error) +
                                       ": " + python_repr(path));
    }
    // Only regular files have a size that counts; a FIFO or device adds 0 to the overlap check.
    return S_ISREG(info.st_mode) ? static_cast<std::int64_t>(info.st_size) : 0;
}

// esptool's address/filename pairs: numbers in auto base, files that open,
// sorted by address, and no 4 KiB sector shared by two files.
std::vector<FlashPair> parse_flash_pairs(const Action& action,
                                         const std::vector<std::string>& values) {
    std::vector<FlashPair> pairs;
    for (std::size_t i = 0; i < values.size(); i += 2) {
        const auto address = parse_python_int(values[i], true);
        // An address is checked before its filename's presence. A trailing word that is a number
        // reports the missing filename; one that is not reports a bad address.
        if (!address) {
            throw action_error(action, "Address \"" + values[i] + "\" must be a number");
        }
        if (i + 1 >= values.size()) {
            throw action_error(
                action, "Must be pairs of an address and the binary filename to write there");
        }
        pairs.push_back({*address, values[i + 1], file_size_or_error(action, values[i + 1])});
    }
    // A stable sort keeps command-line order for equal addresses, so the later file at a repeated
    // address is the one reported.
    std::stable_sort(pairs.begin(), pairs.end(),
                     [](const FlashPair& a, const FlashPair& b) { return a.address < b.address; });
    std::int64_t end = 0;
    for (const auto& pair : pairs) {
        const std::int64_t sector_start = pair.address & ~(kSectorSize - 1);
        // Saturating: addresses near the 64-bit limit are refused later anyway.
        const std::int64_t last = pair.address > INT64_MAX - pair.size - kSectorSize
                                      ? INT64_MAX
                                      : pair.address + pair.size + kSectorSize - 1;
        // For example, a 0x10-byte file at 0x1000 has sector_end 0x1fff. A file at 0x1800 then
        // starts in sector 0x1000, below 0x1fff, and is refused; one at 0x2000 is accepted.
        const std::int64_t sector_end = (last & ~(kSectorSize - 1)) - 1;
        // A negative address masks to a negative sector start, below the initial end of 0, so it
        // is always refused here.
        if (sector_start < end) {
            throw action_error(action, "Detected overlap at address: 0x" +
                                           python_hex(pair.address) + " for file: " + pair.path);
        }
        end = sector_end;
    }
    return pairs;
}

void store_spi_connection(const Action& action, const std::vector<std::string>& values,
                          Namespace& ns) {
    const std::string& value = values.front();
    std::string upper = value;
    // Only ASCII is folded. spi and hspi are stored as SPI and HSPI.
    std::transform(upper.begin(), upper.end(), upper.begin(),
                   [](char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 32) : c; });
    if (upper == "SPI" || upper == "HSPI") {
        ns.values[action.dest] = upper;
        return;
    }
    if (value.find(',') == std::string::npos) {
        throw action_error(action, value +
                                       " is not a valid spi-connection value. Values are SPI, "
                                       "HSPI, or a sequence of 5 pin numbers - CLK,Q,D,HD,CS).");
    }
    std::vector<std::string> pins;
    std::size_t begin = 0;
    // Splits at every comma and keeps empty pieces. For example, "6,7,8,9," gives five pieces, and
    // the empty last one fails the numeric check below.
    for (std::size_t comma = value.find(',');; comma = value.find(',', begin)) {
        pins.push_back(value.substr(begin, comma - begin));
        if (comma == std::string::npos) {
            break;
        }
        begin = comma + 1;
    }
    if (pins.size() != 5) {
        throw action_error(action, value +
                                       " is not a valid list of comma-separate pin numbers. Must "
                                       "be 5 numbers - CLK,Q,D,HD,CS.");
    }
    for (const auto& pin : pins) {
        if (!parse_python_int(pin, true)) {
            std::vector<std::string> quoted;
            for (const auto& each : pins) {
                quoted.push_back(python_repr(each));
            }
            throw action_error(action, "[" + join(quoted, ", ") +
                                           "] is not a valid argument. All pins must be numeric "
                                           "values");
        }
    }
    // A pin list is stored exactly as typed, not normalised.
    ns.values[action.dest] = value;
}

Action help_option() {
    Action action;
    action.option_strings = {"-h", "--help"};
    action.dest = "help";
    action.kind = Kind::Help;
    action.nargs = Nargs::Zero;
    return action;
}

// exclusive_group pairs opposing flags, such as --compress and --no-compress, so giving both is an
// argument error.
Action flag_option(std::vector<std::string> option_strings, std::string dest,
                   int exclusive_group = -1) {
    Action action;
    action.option_strings = std::move(option_strings);
    action.dest = std::move(dest);
    action.kind = Kind::StoreTrue;
    action.nargs = Nargs::Zero;
    action.exclusive_group = exclusive_group;
    return action;
}

// Builds a Store action taking exactly one word (the Action defaults). string_default is the text
// from the environment lookup or a fixed fallback.
Action value_option(std::vector<std::string> option_strings, std::string dest,
                    ValueType type = ValueType::Text, std::vector<std::string> choices = {},
                    std::optional<std::string> string_default = std::nullopt) {
    Action action;
    action.option_strings = std::move(option_strings);
    action.dest = std::move(dest);
    action.type = type;
    action.choices = std::move(choices);
    action.string_default = std::move(string_default);
    return action;
}

// Builds a Custom action taking one word, which store_spi_connection checks and stores.
Action spi_connection_option() {
    Action action = value_option({"--spi-connection", "-sc"}, "spi_connection");
    action.kind = Kind::Custom;
    action.call = store_spi_connection;
    return action;
}

Action flash_pairs(std::vector<std::string> option_strings, std::string dest) {
    Action action;
    action.option_strings = std::move(option_strings);
    action.dest = std::move(dest);
    action.metavar = "<address> <filename>";
    action.kind = Kind::Custom;
    action.nargs = Nargs::OneOrMore;
    // Only addr_filename keeps the pairs. --encrypt-files is still parsed in full, so its files
    // must exist, but it is then recorded only as a flag, which write_flash_options refuses.
    action.call = [](const Action& self, const std::vector<std::string>& values, Namespace& ns) {
        auto pairs = parse_flash_pairs(self, values);
        if (self.dest == "addr_filename") {
            ns.images = std::move(pairs);
        } else {
            ns.flags.insert(self.dest);
        }
    };
    return action;
}

std::optional<std::string> env_or(const EnvironmentLookup& environment, const std::string& name,
                                  std::optional<std::string> fallback) {
    // Any value the lookup returns, even an empty string, wins over the fallback; a null lookup
    // always falls back.
    if (auto value = environment ? environment(name) : std::nullopt) {
        return value;
    }
    return fallback;
}

struct Grammar {
    Parser main;
    std::map<std::string, Parser> commands;  // the ones this engine runs
};

// Rebuilt on every call, so the environment is read at each parse. Push order is declaration
// order, which sets the order of names in ambiguity and missing-argument messages.
Grammar build_grammar(const EnvironmentLookup& env) {
    Grammar grammar;
    grammar.main.prog = "esptool";
    grammar.main.help = kMainHelp;
    auto& main = grammar.main.actions;
    main.push_back(help_option());
    main.push_back(value_option({"--chip", "-c"}, "chip", ValueType::ChipName, kChipChoices,
                                env_or(env, "ESPTOOL_CHIP", "auto")));
    main.push_back(value_option({"--port", "-p"}, "port", ValueType::Text, {},
                                env_or(env, "ESPTOOL_PORT", std::nullopt)));
    main.push_back(value_option({"--baud", "-b"}, "baud", ValueType::AutoInt, {},
                                env_or(env, "ESPTOOL_BAUD", std::nullopt)));
    Action port_filter = value_option({"--port-filter"}, "port_filter");
    // Each --port-filter adds to a list, so the option may be repeated.
    port_filter.kind = Kind::Append;
    main.push_back(port_filter);
    main.push_back(value_option({"--before"}, "before", ValueType::Text, kBeforeChoices,
                                env_or(env, "ESPTOOL_BEFORE", "default_reset")));
    main.push_back(value_option({"--after", "-a"}, "after", ValueType::Text, kAfterChoices,
                                env_or(env, "ESPTOOL_AFTER", "hard_reset")));
    main.push_back(flag_option({"--no-stub"}, "no_stub"));
    // Compared after int conversion, so "--stub-version 01" is accepted as 1, while 3 gives
    // "invalid choice: 3 (choose from 1, 2)".
    main.push_back(value_option({"--stub-version"}, "stub_version", ValueType::Int, {"1", "2"},
                                env_or(env, "ESPTOOL_STUB_VERSION", std::nullopt)));
    main.push_back(flag_option({"--trace", "-t"}, "trace"));
    Action vddsdio = value_option({"--override-vddsdio"}, "override_vddsdio", ValueType::Text,
                                  {"1.8V", "1.9V", "OFF"});
    // Given bare, it takes no word; given a value, it must be one of the three.
    vddsdio.nargs = Nargs::Optional;
    main.push_back(vddsdio);
    main.push_back(value_option({"--connect-attempts"}, "connect_attempts", ValueType::Int, {},
                                env_or(env, "ESPTOOL_CONNECT_ATTEMPTS", std::nullopt)));
    // The command positional. Nargs::Parser lets it take every word after the command name, and
    // its choices hold every esptool command.
    Action operation;
    operation.dest = "operation";
    operation.kind = Kind::Command;
    operation.nargs = Nargs::Parser;
    operation.choices = kCommandChoices;
    main.push_back(operation);

    // The command takes every word after its name, so a -p after write_flash reaches this parser
    // and means --no-progress; before the command, -p means --port.
    Parser write_flash{"esptool write_flash", kWriteFlashHelp, {}};
    auto& write = write_flash.actions;
    write.push_back(help_option());
    write.push_back(flash_pairs({}, "addr_filename"));
    write.push_back(flag_option({"--erase-all", "-e"}, "erase_all"));
    write.push_back(value_option({"--flash_freq", "-ff"}, "flash_freq", ValueType::Text,
                                 kFlashFreqChoices, env_or(env, "ESPTOOL_FF", "keep")));
    write.push_back(value_option({"--flash_mode", "-fm"}, "flash_mode", ValueType::Text,
                                 kFlashModeChoices, env_or(env, "ESPTOOL_FM", "keep")));
    write.push_back(value_option({"--flash_size", "-fs"}, "flash_size", ValueType::Text,
                                 kFlashSizeChoices, env_or(env, "ESPTOOL_FS", "keep")));
    write.push_back(spi_connection_option());
    write.push_back(flag_option({"--no-progress", "-p"}, "no_progress"));
    write.push_back(flag_option({"--verify"}, "verify"));
    write.push_back(flag_option({"--encrypt"}, "encrypt"));
    write.push_back(flash_pairs({"--encrypt-files"}, "encrypt_files"));
    write.push_back(flag_option({"--ignore-flash-encryption-efuse-setting"},
                                "ignore_flash_encryption_efuse_setting"));
    write.push_back(flag_option({"--force"}, "force"));
    // Group 0 ties these two flags, so -z with -u is refused during parsing.
    write.push_back(flag_option({"--compress", "-z"}, "compress", 0));
    write.push_back(flag_option({"--no-compress", "-u"}, "no_compress", 0));
    grammar.commands.emplace("write_flash", std::move(write_flash));

    Parser erase_flash{"esptool erase_flash", kEraseFlashHelp, {}};
    erase_flash.actions = {help_option(), flag_option({"--force"}, "force"),
                           spi_connection_option()};
    grammar.commands.emplace("erase_flash", std::move(erase_flash));

    Parser flash_id{"esptool flash_id", kFlashIdHelp, {}};
    flash_id.actions = {help_option(), spi_connection_option()};
    grammar.commands.emplace("flash_id", std::move(flash_id));

    // These commands take no options but -h, so any other word left after their names ends as an
    // unrecognized argument.
    grammar.commands.emplace("chip_id", Parser{"esptool chip_id", kChipIdHelp, {help_option()}});
    grammar.commands.emplace("read_mac", Parser{"esptool read_mac", kReadMacHelp, {help_option()}});
    grammar.commands.emplace("version", Parser{"esptool version", kVersionHelp, {help_option()}});
    return grammar;
}

// ---- From the parsed words to what the engine runs ----

const std::map<std::string, Command> kCommands = {
    {"version", Command::Version},        {"chip_id", Command::ChipId},
    {"read_mac", Command::ReadMac},       {"flash_id", Command::FlashId},
    {"erase_flash", Command::EraseFlash}, {"write_flash", Command::WriteFlash}};

std::string value_or(const Namespace& ns, const std::string& dest, const std::string& fallback) {
    const auto found = ns.values.find(dest);
    return found == ns.values.end() ? fallback : found->second;
}

// Defaults from the environment skip argparse's choice check; check them here.
void require_choice(const std::string& option, const std::string& variable,
                    const std::string& value, const std::vector<std::string>& choices) {
    // Catches values that reached the Namespace without a choice check, namely defaults from the
    // environment.
    if (!contains(choices, value)) {
        throw FatalError("Invalid " + option + " value " + python_repr(value) + " (from " +
                         variable + "); choose from " + join(choices, ", ") + ".");
    }
}

// Checks every filter first: each needs exactly one =, vid and pid need numbers in auto base
// (vid=0x10 passes, vid=abc fails), and keys may only be vid, pid, name or serial. Filters that
// pass are then refused unless a port was named.
void check_port_filters(const Namespace& ns, const std::string& port) {
    const auto filters = ns.lists.find("port_filter");
    if (filters == ns.lists.end()) {
        return;
    }
    for (const auto& filter : filters->second) {
        const auto equals = filter.find('=');
        if (equals == std::string::npos || filter.find('=', equals + 1) != std::string::npos) {
            throw FatalError("Option --port-filter argument must consist of key=value");
        }
        const std::string key = filter.substr(0, equals);
        if (key == "vid" || key == "pid") {
            if (!parse_python_int(filter.substr(equals + 1), true)) {
                throw FatalError("Option --port-filter: " + key + " must be a number, not " +
                                 python_repr(filter.substr(equals + 1)));
            }
        } else if (key != "name" && key != "serial") {
            throw FatalError("Option --port-filter argument key not recognized");
        }
    }
    // With --port given, esptool ignores the filters too.
    if (port.empty()) {
        throw FatalError(
            "--port-filter is not supported by this engine, which does not scan for ports: "
            "name the port with --port.");
    }
}

ConnectOptions connect_options(const Namespace& ns) {
    ConnectOptions options;
    // A --chip value already passed check_choice, but an ESPTOOL_CHIP default did not, so
    // require_choice is called only for a value outside the list.
    options.chip = value_or(ns, "chip", "auto");
    options.port = value_or(ns, "port", "");
    options.before = value_or(ns, "before", options.before);
    options.after = value_or(ns, "after", options.after);
    options.trace = ns.flags.contains("trace");
    options.no_stub = ns.flags.contains("no_stub");

    if (!contains(kChipChoices, options.chip)) {
        require_choice("--chip", "ESPTOOL_CHIP", options.chip, kChipChoices);
    }
    if (!contains(kSupportedChips, options.chip)) {
        throw FatalError("Chip " + options.chip +
                         " is not supported by this engine. Supported chips: " +
                         join(kSupportedChips, ", ") + ".");
    }
    require_choice("--before", "ESPTOOL_BEFORE", options.before, kBeforeChoices);
    require_choice("--after", "ESPTOOL_AFTER", options.after, kAfterChoices);
    if (options.after == "watchdog_reset") {
        throw FatalError(
            "--after watchdog_reset is not supported by this engine; use hard_reset, soft_reset, "
            "no_reset or no_reset_stub.");
    }
    // The value is decimal text from convert. Without --baud or ESPTOOL_BAUD it is 115200, and
    // saturated huge inputs exceed UINT32_MAX and are refused.
    const std::int64_t baud = std::stoll(value_or(ns, "baud", "115200"));
    if (baud <= 0 || baud > static_cast<std::int64_t>(UINT32_MAX)) {
        throw FatalError("Invalid baud rate " + std::to_string(baud) +
                         ": give a positive rate such as 115200 or 921600.");
    }
    options.baud = static_cast<std::uint32_t>(baud);
    const std::int64_t attempts = std::stoll(value_or(ns, "connect_attempts", "7"));
    // Clamped into int, so a 64-bit attempt count cannot wrap when narrowed.
    options.connect_attempts =
        static_cast<int>(std::clamp<std::int64_t>(attempts, INT_MIN, INT_MAX));

    // Only a value given after --override-vddsdio is stored; the bare option leaves nothing and
    // passes this check.
    if (ns.values.contains("override_vddsdio")) {
        throw FatalError("--override-vddsdio is not supported by this engine.");
    }
    check_port_filters(ns, options.port);
    // SPI is both the default and the only value accepted. For example, hspi is stored as HSPI and
    // refused here.
    if (const std::string spi = value_or(ns, "spi_connection", "SPI"); spi != "SPI") {
        throw FatalError("--spi-connection " + spi +
                         " is not supported by this engine, which uses the default SPI flash "
                         "connection.");
    }
    return options;
}

WriteFlashOptions write_flash_options(const Namespace& ns, bool no_stub) {
    if (ns.flags.contains("encrypt") || ns.flags.contains("encrypt_files")) {
        throw FatalError(
            "Flash encryption (--encrypt, --encrypt-files) is not supported by this engine.");
    }
    WriteFlashOptions options;
    options.flash_freq = value_or(ns, "flash_freq", "keep");
    options.flash_mode = value_or(ns, "flash_mode", "keep");
    options.flash_size = value_or(ns, "flash_size", "keep");
    require_choice("--flash_freq", "ESPTOOL_FF", options.flash_freq, kFlashFreqChoices);
    require_choice("--flash_mode", "ESPTOOL_FM", options.flash_mode, kFlashModeChoices);
    require_choice("--flash_size", "ESPTOOL_FS", options.flash_size, kFlashSizeChoices);
    options.erase_all = ns.flags.contains("erase_all");
    options.verify = ns.flags.contains("verify");
    // Parsing already keeps both flags from being set together. With neither given, compression is
    // on unless --no-stub was given.
    if (ns.flags.contains("compress")) {
        options.compress = true;
    } else if (ns.flags.contains("no_compress")) {
        options.compress = false;
    } else {
        options.compress = !no_stub;
    }
    // Negative addresses never get here: they fail the overlap check.
    for (const auto& image : ns.images) {
        // For example, 0x100000000 is refused here, since it does not fit the 32-bit field below.
        if (image.address > static_cast<std::int64_t>(UINT32_MAX)) {
            throw FatalError("Address 0x" + python_hex(image.address) + " of " + image.path +
                             " is outside the 32-bit flash address space.");
        }
        options.images.push_back({static_cast<std::uint32_t>(image.address), image.path});
    }
    return options;
}

}  // namespace

ParsedArguments parse_arguments(const std::vector<std::string>& args,
                                const EnvironmentLookup& environment, std::ostream& out,
                                std::ostream& err) {
    // One Namespace is shared by the main parse and the nested command parse that run_command
    // starts.
    Streams io{out, err};
    const std::vector<std::string> words = expand_argument_files(args, out);
    const Grammar grammar = build_grammar(environment);
    Namespace ns;
    const std::function<std::vector<std::string>(const Action&, const std::vector<std::string>&)>
        run_command = [&](const Action&, const std::vector<std::string>& words) {
            const std::string& name = words.front();
            // Recorded before the lookup; an unsupported name then throws FatalError, not an
            // argument error.
            ns.values["operation"] = name;
            const auto parser = grammar.commands.find(name);
            if (parser == grammar.commands.end()) {
                throw FatalError("The " + name +
                                 " command is not supported by this engine, which runs version, "
                                 "chip_id, read_mac, flash_id, erase_flash and write_flash.");
            }
            const std::vector<std::string> rest(words.begin() + 1, words.end());
            // The nested parse uses the same run_command, but no command parser has a Command
            // action, so it never recurses further.
            return ParseRun(parser->second, rest, ns, io, run_command).run();
        };
    std::vector<std::string> extras = ParseRun(grammar.main, words, ns, io, run_command).run();
    // The main parser's extras come first, then the command's. For example, "esptool version
    // extra" fails with "unrecognized arguments: extra".
    extras.insert(extras.end(), ns.unrecognized.begin(), ns.unrecognized.end());
    if (!extras.empty()) {
        fail(grammar.main, "unrecognized arguments: " + join(extras, " "), io);
    }

    ParsedArguments parsed;
    const auto operation = ns.values.find("operation");
    if (operation == ns.values.end()) {
        // No command word (for example, only global options) returns an empty ParsedArguments
        // without checking connection options.
        return parsed;
    }
    // at cannot throw: every name that passed the choice check but is missing here already threw
    // in run_command.
    parsed.command = kCommands.at(operation->second);
    if (parsed.command == Command::Version) {
        // version needs no connection, so bad chip, baud or port filters are not checked for it.
        return parsed;
    }
    parsed.connect = connect_options(ns);
    if (parsed.command == Command::WriteFlash) {
        // no_stub is passed on because it decides the compression default.
        parsed.write = write_flash_options(ns, parsed.connect.no_stub);
    }
    return parsed;
}

const char* main_help_text() {
    return kMainHelp;
}

}  // namespace esptool
