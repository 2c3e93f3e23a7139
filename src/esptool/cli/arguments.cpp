/*
 * Turns command-line words into ParsedArguments. It expands @files, builds the grammar from the
 * command table and environment, and parses with the main parser; the command word goes to
 * run_command, which parses the rest with that command's parser into the same Namespace. Words
 * left over at either level are an "unrecognized arguments" error. After a successful parse,
 * connect_options checks and converts the connection options of a connecting command, and the
 * command's read_options hook reads its own options; options esptool accepts but this engine
 * cannot carry out are refused there as FatalError.
 */
#include "esptool/cli/arguments.h"

#include <algorithm>
#include <climits>
#include <cstdint>

#include "esptool/base/errors.h"
#include "esptool/cli/argument_files.h"
#include "esptool/cli/argument_parser.h"
#include "esptool/cli/esptool_grammar.h"
#include "esptool/cli/option_values.h"
#include "esptool/cli/python_literals.h"

// The words are parsed as esptool's own argparse grammar does; what parses
// but this engine cannot carry out is refused after parsing, as a
// FatalError: the connection here, each command's own options by its entry.

namespace esptool {
namespace {

using argparse::Namespace;

// "auto" and the chips this engine can talk to; esptool names more.
std::vector<std::string> supported_chip_choices() {
    // "auto" comes first, ahead of the supported chip keys in their listed order.
    std::vector<std::string> choices = {"auto"};
    for (const std::string& key : supported_chip_keys()) {
        choices.push_back(key);
    }
    return choices;
}

bool contains(const std::vector<std::string>& list, const std::string& value) {
    return std::find(list.begin(), list.end(), value) != list.end();
}

void check_port_filters(const Namespace& ns, const std::string& port) {
    const auto filters = ns.lists.find("port_filter");
    if (filters == ns.lists.end()) {
        return;
    }
    // Each filter must have exactly one '=': "vid=0x303a" passes, while "a=b=c" and "vid" are
    // refused. vid and pid values must parse as auto-base integers. Filters are validated before
    // the port check, so a malformed filter fails even when --port is given.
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
    // Missing options fall back to esptool's defaults, written as text so that every value is
    // checked the same way.
    const std::string chip = value_or(ns, "chip", "auto");
    options.port = value_or(ns, "port", "");
    const std::string before = value_or(ns, "before", option_text(options.before));
    const std::string after = value_or(ns, "after", option_text(options.after));
    options.trace = ns.flags.contains("trace");
    options.no_stub = ns.flags.contains("no_stub");
    options.trust_stub = ns.flags.contains("trust_stub");

    // A chip outside esptool's own list goes to require_choice first, so esptool's wording comes
    // before this engine's "not supported" message.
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
    // Dereferenced only after require_choice has accepted the names.
    options.before = *before_reset_named(before);
    options.after = *after_reset_named(after);
    const std::int64_t baud = std::stoll(value_or(ns, "baud", "115200"));
    // Zero, negative values and values above 4294967295 are refused before the narrowing cast.
    if (baud <= 0 || baud > static_cast<std::int64_t>(UINT32_MAX)) {
        throw FatalError("Invalid baud rate " + std::to_string(baud) +
                         ": give a positive rate such as 115200 or 921600.");
    }
    options.baud = static_cast<std::uint32_t>(baud);
    const std::int64_t attempts = std::stoll(value_or(ns, "connect_attempts", "7"));
    // Clamped rather than refused, so e.g. 99999999999 becomes INT_MAX.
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

// "version, chip_id and read_mac": the commands `commands` runs.
std::string command_names(const CommandTable& commands) {
    std::string names;
    // Joins the names with commas and " and " before the last: three names give "a, b and c", and
    // a single name stays as it is.
    for (std::size_t i = 0; i < commands.size(); ++i) {
        if (i > 0) {
            names += i + 1 == commands.size() ? " and " : ", ";
        }
        names += commands[i].name;
    }
    return names;
}

}  // namespace

ParsedArguments parse_arguments(const std::vector<std::string>& args,
                                const EnvironmentLookup& environment, std::ostream& out,
                                std::ostream& err, const CommandTable& commands) {
    argparse::Streams io{out, err};
    const std::vector<std::string> words = expand_argument_files(args, out);
    const Grammar grammar = build_grammar(commands, environment);
    Namespace ns;
    // The lambda captures itself by reference, so the command's parser can be given the same
    // runner. The operation is recorded before the lookup, and an unknown command becomes a
    // FatalError that lists the commands this engine runs.
    const argparse::CommandRunner run_command = [&](const argparse::Action&,
                                                    const std::vector<std::string>& words) {
        const std::string& name = words.front();
        ns.values["operation"] = name;
        const auto parser = grammar.commands.find(name);
        if (parser == grammar.commands.end()) {
            throw FatalError("The " + name +
                             " command is not supported by this engine, which runs " +
                             command_names(commands) + ".");
        }
        const std::vector<std::string> rest(words.begin() + 1, words.end());
        return argparse::parse_known_args(parser->second, rest, ns, io, run_command);
    };
    std::vector<std::string> extras =
        argparse::parse_known_args(grammar.main, words, ns, io, run_command);
    // Words the command's parser left are added after the main parser's own extras, in that order.
    extras.insert(extras.end(), ns.unrecognized.begin(), ns.unrecognized.end());
    if (!extras.empty()) {
        argparse::fail(grammar.main, "unrecognized arguments: " + join(extras, " "), io);
    }

    ParsedArguments parsed;
    const auto operation = ns.values.find("operation");
    // With no command word, the result holds no command and no connection options.
    if (operation == ns.values.end()) {
        return parsed;
    }
    // Found: only the table's commands have a parser.
    parsed.command = find_command(commands, operation->second);
    // Only connecting commands get their connection options checked, so a bad --baud does not
    // affect one that does not connect.
    if (parsed.command->connects) {
        parsed.connect = connect_options(ns);
    }
    if (parsed.command->read_options != nullptr) {
        parsed.command->read_options(ns, parsed);
    }
    return parsed;
}

const char* main_help_text() {
    return main_help;
}

}  // namespace esptool
