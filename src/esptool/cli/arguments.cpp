#include "esptool/cli/arguments.h"

#include <algorithm>
#include <climits>
#include <cstdint>
#include <map>

#include "esptool/base/errors.h"
#include "esptool/cli/argument_files.h"
#include "esptool/cli/argument_parser.h"
#include "esptool/cli/esptool_grammar.h"
#include "esptool/cli/python_literals.h"

// The words are parsed as esptool's own argparse grammar does; what parses
// but this engine cannot carry out is refused here, after parsing, as a
// FatalError.

namespace esptool {
namespace {

using argparse::Namespace;

// "auto" and the chips this engine can talk to; esptool names more.
std::vector<std::string> supported_chip_choices() {
    std::vector<std::string> choices = {"auto"};
    for (const std::string& key : supported_chip_keys()) {
        choices.push_back(key);
    }
    return choices;
}

bool contains(const std::vector<std::string>& list, const std::string& value) {
    return std::find(list.begin(), list.end(), value) != list.end();
}

const std::map<std::string, Command> command_words = {
    {"version", Command::Version},          {"chip_id", Command::ChipId},
    {"read_mac", Command::ReadMac},         {"flash_id", Command::FlashId},
    {"erase_flash", Command::EraseFlash},   {"write_flash", Command::WriteFlash},
    {"verify_flash", Command::VerifyFlash}, {"erase_region", Command::EraseRegion},
    {"read_flash", Command::ReadFlash}};

std::string value_or(const Namespace& ns, const std::string& dest, const std::string& fallback) {
    const auto found = ns.values.find(dest);
    return found == ns.values.end() ? fallback : found->second;
}

// Defaults from the environment skip argparse's choice check; check them here.
void require_choice(const std::string& option, const std::string& variable,
                    const std::string& value, const std::vector<std::string>& choices) {
    if (!contains(choices, value)) {
        throw FatalError("Invalid " + option + " value " + python_repr(value) + " (from " +
                         variable + "); choose from " + join(choices, ", ") + ".");
    }
}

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
    const std::string chip = value_or(ns, "chip", "auto");
    options.port = value_or(ns, "port", "");
    const std::string before = value_or(ns, "before", option_text(options.before));
    const std::string after = value_or(ns, "after", option_text(options.after));
    options.trace = ns.flags.contains("trace");
    options.no_stub = ns.flags.contains("no_stub");
    options.trust_stub = ns.flags.contains("trust_stub");

    if (!contains(chip_choices, chip)) {
        require_choice("--chip", "ESPTOOL_CHIP", chip, chip_choices);
    }
    const std::vector<std::string> supported = supported_chip_choices();
    if (!contains(supported, chip)) {
        throw FatalError("Chip " + chip + " is not supported by this engine. Supported chips: " +
                         join(supported, ", ") + ".");
    }
    options.chip = chip_by_key(chip);  // null for "auto"
    require_choice("--before", "ESPTOOL_BEFORE", before, before_choices);
    require_choice("--after", "ESPTOOL_AFTER", after, after_choices);
    options.before = *before_reset_named(before);
    options.after = *after_reset_named(after);
    const std::int64_t baud = std::stoll(value_or(ns, "baud", "115200"));
    if (baud <= 0 || baud > static_cast<std::int64_t>(UINT32_MAX)) {
        throw FatalError("Invalid baud rate " + std::to_string(baud) +
                         ": give a positive rate such as 115200 or 921600.");
    }
    options.baud = static_cast<std::uint32_t>(baud);
    const std::int64_t attempts = std::stoll(value_or(ns, "connect_attempts", "7"));
    options.connect_attempts =
        static_cast<int>(std::clamp<std::int64_t>(attempts, INT_MIN, INT_MAX));

    if (ns.values.contains("override_vddsdio")) {
        throw FatalError("--override-vddsdio is not supported by this engine.");
    }
    check_port_filters(ns, options.port);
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
    const std::string frequency = value_or(ns, "flash_freq", "keep");
    const std::string mode = value_or(ns, "flash_mode", "keep");
    const std::string size = value_or(ns, "flash_size", "keep");
    require_choice("--flash_freq", "ESPTOOL_FF", frequency, flash_freq_choices);
    require_choice("--flash_mode", "ESPTOOL_FM", mode, flash_mode_choices);
    require_choice("--flash_size", "ESPTOOL_FS", size, flash_size_choices);
    if (frequency != "keep") {
        options.flash.frequency = frequency;
    }
    options.flash.mode = *flash_mode_named(mode);
    options.flash.size = FlashSizeChoice::parse(size);
    options.erase_all = ns.flags.contains("erase_all");
    options.no_skip = ns.flags.contains("no_skip");
    options.verify = ns.flags.contains("verify");
    if (ns.flags.contains("compress")) {
        options.compress = true;
    } else if (ns.flags.contains("no_compress")) {
        options.compress = false;
    } else {
        options.compress = !no_stub;
    }
    // Negative addresses never get here: they fail the overlap check.
    for (const auto& image : ns.images) {
        if (image.address > static_cast<std::int64_t>(UINT32_MAX)) {
            throw FatalError("Address 0x" + python_hex(image.address) + " of " + image.path +
                             " is outside the 32-bit flash address space.");
        }
        options.images.push_back({static_cast<std::uint32_t>(image.address), image.path});
    }
    return options;
}

void refuse_verify_diff(const Namespace& ns) {
    if (value_or(ns, "diff", "no") == "yes") {
        throw FatalError(
            "verify_flash --diff yes is not supported by this engine: showing the differing "
            "bytes needs reading the flash, which the ROM loader cannot do.");
    }
}

EraseRegionOptions erase_region_options(const Namespace& ns) {
    EraseRegionOptions options;
    const std::int64_t address = std::stoll(value_or(ns, "address", "0"));
    if (address < 0 || address > static_cast<std::int64_t>(UINT32_MAX)) {
        throw FatalError("Address 0x" + python_hex(address) +
                         " is outside the 32-bit flash address space.");
    }
    options.address = static_cast<std::uint32_t>(address);
    const std::string size = value_or(ns, "size", "");
    if (size == "ALL") {
        return options;  // to the end of the flash
    }
    const auto bytes = parse_python_int(size, true);
    if (!bytes || *bytes < 0 || *bytes > static_cast<std::int64_t>(UINT32_MAX)) {
        throw FatalError("Size of data to erase must be a number or ALL, not " + python_repr(size) +
                         ".");
    }
    options.size = static_cast<std::uint32_t>(*bytes);
    return options;
}

}  // namespace

ParsedArguments parse_arguments(const std::vector<std::string>& args,
                                const EnvironmentLookup& environment, std::ostream& out,
                                std::ostream& err) {
    argparse::Streams io{out, err};
    const std::vector<std::string> words = expand_argument_files(args, out);
    const Grammar grammar = build_grammar(environment);
    Namespace ns;
    const argparse::CommandRunner run_command = [&](const argparse::Action&,
                                                    const std::vector<std::string>& words) {
        const std::string& name = words.front();
        ns.values["operation"] = name;
        const auto parser = grammar.commands.find(name);
        if (parser == grammar.commands.end()) {
            throw FatalError("The " + name +
                             " command is not supported by this engine, which runs version, "
                             "chip_id, read_mac, flash_id, erase_flash, erase_region, "
                             "write_flash, verify_flash and read_flash.");
        }
        const std::vector<std::string> rest(words.begin() + 1, words.end());
        return argparse::parse_known_args(parser->second, rest, ns, io, run_command);
    };
    std::vector<std::string> extras =
        argparse::parse_known_args(grammar.main, words, ns, io, run_command);
    extras.insert(extras.end(), ns.unrecognized.begin(), ns.unrecognized.end());
    if (!extras.empty()) {
        argparse::fail(grammar.main, "unrecognized arguments: " + join(extras, " "), io);
    }

    ParsedArguments parsed;
    const auto operation = ns.values.find("operation");
    if (operation == ns.values.end()) {
        return parsed;
    }
    parsed.command = command_words.at(operation->second);
    if (parsed.command == Command::Version) {
        return parsed;
    }
    parsed.connect = connect_options(ns);
    if (parsed.command == Command::WriteFlash || parsed.command == Command::VerifyFlash) {
        parsed.write = write_flash_options(ns, parsed.connect.no_stub);
    }
    if (parsed.command == Command::VerifyFlash) {
        refuse_verify_diff(ns);
    }
    if (parsed.command == Command::EraseRegion) {
        parsed.erase = erase_region_options(ns);
    }
    if (parsed.command == Command::ReadFlash) {
        const auto number = [&](const char* name) {
            const std::int64_t value = std::stoll(value_or(ns, name, "0"));
            if (value < 0 || value > static_cast<std::int64_t>(UINT32_MAX)) {
                throw FatalError(std::string("read_flash: ") + name + " is out of range.",
                                 ErrorCategory::bad_input);
            }
            return static_cast<std::uint32_t>(value);
        };
        parsed.read.address = number("address");
        parsed.read.size = number("size");
        parsed.read.path = value_or(ns, "filename", "");
    }
    return parsed;
}

const char* main_help_text() {
    return main_help;
}

}  // namespace esptool
