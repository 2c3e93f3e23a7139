/*
 * Builds the argparse-style grammar for the esptool command line: a top-level parser whose
 * connection options take their defaults from environment variables, a subcommand action, and one
 * sub-parser per entry of a command table. Small constructors produce the Action records that the
 * argparse parser consumes, and build_grammar assembles them in order. Two custom actions check
 * values while parsing: address/filename pairs are opened, sorted and checked for shared flash
 * sectors, and the SPI connection value must be SPI, HSPI or five numeric pins. main_help is the
 * text printed for `esptool -h`.
 */
#include "esptool/cli/esptool_grammar.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>

#include "esptool/base/unique_fd.h"
#include "esptool/cli/python_literals.h"

namespace esptool {

// Help texts as argparse lays them out at 80 columns. The usage block is the
// first paragraph of each.
const char* const main_help = R"HELP(usage: esptool [-h]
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
  --trust-stub          Do not check the flasher stub's writes through the ROM
                        bootloader afterwards.
  --trace, -t           Enable trace-level output of esptool.py interactions.
  --override-vddsdio [{1.8V,1.9V,OFF}]
                        Override ESP32 VDDSDIO internal voltage regulator (use
                        with care)
  --connect-attempts CONNECT_ATTEMPTS
                        Number of attempts to connect, negative or 0 for
                        infinite. Default: 7.

Tolvane's own command, beside esptool's:
  monitor [--reset]     Show what the board sends at --baud (115200 unless
                        given) until stopped; --reset restarts it first. Run
                        esptool.py monitor -h for additional help
)HELP";

// Accepted values for --chip, the same set the usage and option lines of main_help print.
const std::vector<std::string> chip_choices = {
    "auto",    "esp8266",  "esp32",       "esp32s2",      "esp32s3beta2",
    "esp32s3", "esp32c3",  "esp32c6beta", "esp32h2beta1", "esp32h2beta2",
    "esp32c2", "esp32c6",  "esp32c61",    "esp32c5",      "esp32c5beta3",
    "esp32h2", "esp32h21", "esp32p4",     "esp32h4"};
// Accepted values for --before; build_grammar defaults it to default_reset unless ESPTOOL_BEFORE
// is set.
const std::vector<std::string> before_choices = {"default_reset", "usb_reset", "no_reset",
                                                 "no_reset_no_sync"};
// Accepted values for --after; the default is hard_reset unless ESPTOOL_AFTER is set.
const std::vector<std::string> after_choices = {"hard_reset", "soft_reset", "no_reset",
                                                "no_reset_stub", "watchdog_reset"};
const std::vector<std::string> flash_freq_choices = {"keep", "80m", "60m", "48m", "40m", "30m",
                                                     "26m",  "24m", "20m", "16m", "15m", "12m"};
const std::vector<std::string> flash_mode_choices = {"keep", "qio", "qout", "dio", "dout"};
const std::vector<std::string> flash_size_choices = {"detect", "keep",   "256KB", "512KB",  "1MB",
                                                     "2MB",    "2MB-c1", "4MB",   "4MB-c1", "8MB",
                                                     "16MB",   "32MB",   "64MB",  "128MB"};

using argparse::Action;
using argparse::Kind;
using argparse::Namespace;
using argparse::Nargs;
using argparse::Parser;
using argparse::ValueType;

namespace {

using argparse::action_error;
using argparse::FlashPair;

// esptool's own command names, as main_help lists them; a table command outside this list is put
// in the operation action's unlisted_choices instead.
const std::vector<std::string> command_choices = {"load_ram",          "dump_mem",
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

// A power of two, so `x & ~(sector_size - 1)` rounds x down to a 4 KiB boundary, e.g. 0x2800
// becomes 0x2000.
constexpr std::int64_t sector_size = 0x1000;

// esptool opens each file while parsing, so a missing or unreadable file is
// an argument error worded as Python's OSError.
std::int64_t file_size_or_error(const Action& action, const std::string& path) {
    // Non-blocking, so that naming a FIFO cannot hang the parser.
    const UniqueFd file(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
    // errno is read at once, before fstat or any other call can overwrite it.
    int error = file.valid() ? 0 : errno;
    struct stat info {};
    if (file.valid()) {
        if (::fstat(file.get(), &info) != 0) {
            error = errno;
        } else if (S_ISDIR(info.st_mode)) {
            error = EISDIR;
        }
    }
    if (error != 0) {
        // The message reads "[Errno N] <strerror text>: " followed by the path as python_repr
        // renders it, and goes out as an argument error of this action.
        throw action_error(action, "[Errno " + std::to_string(error) + "] " + std::strerror(error) +
                                       ": " + python_repr(path));
    }
    // FIFOs, devices and other non-regular files count as size 0, since st_size means nothing for
    // them.
    return S_ISREG(info.st_mode) ? static_cast<std::int64_t>(info.st_size) : 0;
}

// esptool's address/filename pairs: numbers in auto base, files that open,
// sorted by address, and no 4 KiB sector shared by two files.
std::vector<FlashPair> parse_flash_pairs(const Action& action,
                                         const std::vector<std::string>& values) {
    std::vector<FlashPair> pairs;
    // Steps over the flat word list two at a time; the address is checked before the pairing, so a
    // lone trailing word that is not a number reports the number error rather than the pairing
    // error.
    for (std::size_t i = 0; i < values.size(); i += 2) {
        const auto address = parse_python_int(values[i], true);
        if (!address) {
            throw action_error(action, "Address \"" + values[i] + "\" must be a number");
        }
        if (i + 1 >= values.size()) {
            throw action_error(
                action, "Must be pairs of an address and the binary filename to write there");
        }
        // Each file is opened here, during parsing, so a bad path fails before any command runs.
        pairs.push_back({*address, values[i + 1], file_size_or_error(action, values[i + 1])});
    }
    // Stable, so files with equal addresses keep their command-line order; the second of them then
    // always fails the overlap check below and is the one named in the error.
    std::stable_sort(pairs.begin(), pairs.end(),
                     [](const FlashPair& a, const FlashPair& b) { return a.address < b.address; });
    // Last byte of the sectors taken so far; starting at 0 lets a file at address 0 pass, since 0
    // < 0 is false.
    std::int64_t end = 0;
    for (const auto& pair : pairs) {
        const std::int64_t sector_start = pair.address & ~(sector_size - 1);
        // Saturating: addresses near the 64-bit limit are refused later anyway.
        const std::int64_t last = pair.address > INT64_MAX - pair.size - sector_size
                                      ? INT64_MAX
                                      : pair.address + pair.size + sector_size - 1;
        // Worked example: address 0x1000, size 0x1800 gives last 0x37FF, rounded down to 0x3000,
        // minus one gives 0x2FFF, so the file holds sectors 0x1000 to 0x2FFF.
        const std::int64_t sector_end = (last & ~(sector_size - 1)) - 1;
        // Continuing the example, a next file at 0x2800 starts in sector 0x2000, which is below
        // 0x2FFF, and is refused; one at 0x3000 passes.
        if (sector_start < end) {
            throw action_error(action, "Detected overlap at address: 0x" +
                                           python_hex(pair.address) + " for file: " + pair.path);
        }
        end = sector_end;
    }
    return pairs;
}

// Custom action for --spi-connection: SPI or HSPI in any letter case is stored upper-cased;
// anything else must be exactly five comma-separated integers and is stored as the text given.
void store_spi_connection(const Action& action, const std::vector<std::string>& values,
                          Namespace& ns) {
    const std::string& value = values.front();
    std::string upper = value;
    // Upper-cases ASCII letters only, with no dependence on the C locale that std::toupper would
    // have.
    std::transform(upper.begin(), upper.end(), upper.begin(),
                   [](char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 32) : c; });
    if (upper == "SPI" || upper == "HSPI") {
        ns.values[action.dest] = upper;
        return;
    }
    // A value with no comma cannot be a pin list, so it gets the general "not a valid
    // spi-connection value" error.
    if (value.find(',') == std::string::npos) {
        throw action_error(action, value +
                                       " is not a valid spi-connection value. Values are SPI, "
                                       "HSPI, or a sequence of 5 pin numbers - CLK,Q,D,HD,CS).");
    }
    std::vector<std::string> pins;
    std::size_t begin = 0;
    // Each pass takes the text from begin up to the next comma; when find returns npos, substr
    // takes the rest and the loop ends. "6,17,8,11," therefore yields five pieces, the last one
    // empty.
    for (std::size_t comma = value.find(',');; comma = value.find(',', begin)) {
        pins.push_back(value.substr(begin, comma - begin));
        if (comma == std::string::npos) {
            break;
        }
        begin = comma + 1;
    }
    // Checked before the pins are parsed, so "6,17,8" gets the count error even though every piece
    // is numeric.
    if (pins.size() != 5) {
        throw action_error(action, value +
                                       " is not a valid list of comma-separate pin numbers. Must "
                                       "be 5 numbers - CLK,Q,D,HD,CS.");
    }
    for (const auto& pin : pins) {
        if (!parse_python_int(pin, true)) {
            // The error shows every piece quoted as a Python list, not only the one that failed to
            // parse.
            std::vector<std::string> quoted;
            for (const auto& each : pins) {
                quoted.push_back(python_repr(each));
            }
            throw action_error(action, "[" + join(quoted, ", ") +
                                           "] is not a valid argument. All pins must be numeric "
                                           "values");
        }
    }
    // Stores the original text, not the parsed pin numbers.
    ns.values[action.dest] = value;
}

}  // namespace

// build_grammar places this first in the main parser and in every command's parser.
Action help_option() {
    Action action;
    action.option_strings = {"-h", "--help"};
    action.dest = "help";
    action.kind = Kind::Help;
    action.nargs = Nargs::Zero;
    return action;
}

// A switch taking no value; exclusive_group is passed through unchanged to the Action.
Action flag_option(std::vector<std::string> option_strings, std::string dest, int exclusive_group) {
    Action action;
    action.option_strings = std::move(option_strings);
    action.dest = std::move(dest);
    action.kind = Kind::StoreTrue;
    action.nargs = Nargs::Zero;
    action.exclusive_group = exclusive_group;
    return action;
}

// An option taking one value of `type`, limited to `choices` when that list is non-empty;
// string_default is the text used when the option is absent.
Action value_option(std::vector<std::string> option_strings, std::string dest, ValueType type,
                    std::vector<std::string> choices, std::optional<std::string> string_default) {
    Action action;
    action.option_strings = std::move(option_strings);
    action.dest = std::move(dest);
    action.type = type;
    action.choices = std::move(choices);
    action.string_default = std::move(string_default);
    return action;
}

// Keeps value_option's settings but hands the value to store_spi_connection, which checks it and
// writes the namespace itself.
Action spi_connection_option() {
    Action action = value_option({"--spi-connection", "-sc"}, "spi_connection");
    action.kind = Kind::Custom;
    action.call = store_spi_connection;
    return action;
}

// Positional or option taking one or more words that must form address/filename pairs.
Action flash_pairs(std::vector<std::string> option_strings, std::string dest) {
    Action action;
    action.option_strings = std::move(option_strings);
    action.dest = std::move(dest);
    action.metavar = "<address> <filename>";
    action.kind = Kind::Custom;
    action.nargs = Nargs::OneOrMore;
    action.call = [](const Action& self, const std::vector<std::string>& values, Namespace& ns) {
        auto pairs = parse_flash_pairs(self, values);
        // Only the addr_filename destination keeps the pairs, in ns.images; any other destination
        // goes through the same checks (files opened, overlaps refused) but records only that it
        // was given, in ns.flags.
        if (self.dest == "addr_filename") {
            ns.images = std::move(pairs);
        } else {
            ns.flags.insert(self.dest);
        }
    };
    return action;
}

// A set environment variable wins over the fallback; a null lookup function counts as an empty
// environment, so the fallback is returned.
std::optional<std::string> env_or(const EnvironmentLookup& environment, const std::string& name,
                                  std::optional<std::string> fallback) {
    if (auto value = environment ? environment(name) : std::nullopt) {
        return value;
    }
    return fallback;
}

// Main actions are pushed in the order main_help shows them, then the subcommand action last; each
// table entry then gets its own parser named "esptool <name>" with its help text.
Grammar build_grammar(const CommandTable& commands, const EnvironmentLookup& env) {
    Grammar grammar;
    grammar.main.prog = "esptool";
    grammar.main.help = main_help;
    auto& main = grammar.main.actions;
    main.push_back(help_option());
    main.push_back(value_option({"--chip", "-c"}, "chip", ValueType::ChipName, chip_choices,
                                env_or(env, "ESPTOOL_CHIP", "auto")));
    main.push_back(value_option({"--port", "-p"}, "port", ValueType::Text, {},
                                env_or(env, "ESPTOOL_PORT", std::nullopt)));
    main.push_back(value_option({"--baud", "-b"}, "baud", ValueType::AutoInt, {},
                                env_or(env, "ESPTOOL_BAUD", std::nullopt)));
    // Append kind, so repeating --port-filter collects every value instead of keeping only the
    // last.
    Action port_filter = value_option({"--port-filter"}, "port_filter");
    port_filter.kind = Kind::Append;
    main.push_back(port_filter);
    main.push_back(value_option({"--before"}, "before", ValueType::Text, before_choices,
                                env_or(env, "ESPTOOL_BEFORE", "default_reset")));
    main.push_back(value_option({"--after", "-a"}, "after", ValueType::Text, after_choices,
                                env_or(env, "ESPTOOL_AFTER", "hard_reset")));
    main.push_back(flag_option({"--no-stub"}, "no_stub"));
    main.push_back(flag_option({"--trust-stub"}, "trust_stub"));
    // --stub-version takes only 1 or 2, defaulting to ESPTOOL_STUB_VERSION when that is set.
    main.push_back(value_option({"--stub-version"}, "stub_version", ValueType::Int, {"1", "2"},
                                env_or(env, "ESPTOOL_STUB_VERSION", std::nullopt)));
    main.push_back(flag_option({"--trace", "-t"}, "trace"));
    Action vddsdio = value_option({"--override-vddsdio"}, "override_vddsdio", ValueType::Text,
                                  {"1.8V", "1.9V", "OFF"});
    // Optional nargs lets --override-vddsdio appear with or without one of its three values.
    vddsdio.nargs = Nargs::Optional;
    main.push_back(vddsdio);
    main.push_back(value_option({"--connect-attempts"}, "connect_attempts", ValueType::Int, {},
                                env_or(env, "ESPTOOL_CONNECT_ATTEMPTS", std::nullopt)));
    // The subcommand: Nargs::Parser hands the remaining words to the parser of the command named,
    // chosen from command_choices.
    Action operation;
    operation.dest = "operation";
    operation.kind = Kind::Command;
    operation.nargs = Nargs::Parser;
    operation.choices = command_choices;
    // A table command that esptool does not have, such as monitor, is still accepted, but is kept
    // apart from the choices list so that list stays the same as esptool's.
    for (const CommandEntry& command : commands) {
        if (std::find(command_choices.begin(), command_choices.end(), command.name) ==
            command_choices.end()) {
            operation.unlisted_choices.push_back(command.name);
        }
    }
    main.push_back(operation);

    for (const CommandEntry& command : commands) {
        Parser parser{"esptool " + command.name, command.help, {help_option()}};
        if (command.arguments != nullptr) {
            // Each entry's argument list is built here with the same environment, so defaults it
            // reads from the environment are fixed when the grammar is built.
            for (Action& action : command.arguments(env)) {
                parser.actions.push_back(std::move(action));
            }
        }
        grammar.commands.emplace(command.name, std::move(parser));
    }
    return grammar;
}

}  // namespace esptool
