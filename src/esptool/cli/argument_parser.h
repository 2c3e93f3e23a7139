#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <ostream>
#include <set>
#include <string>
#include <string_view>
#include <vector>

// A small argparse: just the parts esptool's grammar uses. It follows Python
// 3.11's argparse quirks included (prefix abbreviations, option classification
// before the command is known, "--" handling), so that scripts written for
// esptool behave the same.

namespace esptool::argparse {

// argparse's nargs: none, one, "?", "+" and argparse.PARSER (the command and
// everything after it).
enum class Nargs { Zero, One, Optional, OneOrMore, Parser };
// The type= function: text as given, int(x, 0), int(x), or esptool's chip
// name normalisation.
enum class ValueType { Text, AutoInt, Int, ChipName };
// The action=: what a matched argument does to the namespace.
enum class Kind { Help, StoreTrue, Store, Append, Custom, Command };

// An address/filename pair of esptool's write_flash, with the file's size.
struct FlashPair {
    std::int64_t address;
    std::string path;
    std::int64_t size;
};

// What the parsers collected, keyed by argparse's destination names.
struct Namespace {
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
    // Accepted too, but left out of messages: this engine's own commands,
    // so esptool's own texts stay as they are.
    std::vector<std::string> unlisted_choices;
    std::optional<std::string> string_default;  // converted at the end when not given
    int exclusive_group = -1;
    bool required = false;  // an option argparse insists on (required=True)
    CustomCall call;
};

struct Parser {
    std::string prog;
    std::string_view help;
    std::vector<Action> actions;

    std::string_view usage() const { return help.substr(0, help.find("\n\n") + 1); }
};

// argparse.ArgumentError: caught by the parse run and reported by fail().
struct ArgumentError {
    std::string message;
};

struct Streams {
    std::ostream& out;
    std::ostream& err;
};

// What a Kind::Command action does with its words (the command's name first):
// parses them with the command's parser and returns the words it left over.
using CommandRunner =
    std::function<std::vector<std::string>(const Action&, const std::vector<std::string>&)>;

// The error a custom action throws: "argument <name>: <message>".
ArgumentError action_error(const Action& action, const std::string& message);

// Prints the parser's usage block and "<prog>: error: <message>" to `io.err`
// and throws ExitRequest(2).
[[noreturn]] void fail(const Parser& parser, const std::string& message, Streams& io);

// argparse's parse_known_args: fills `ns` and returns the words nobody
// consumed. -h/--help prints the parser's help to `io.out` and throws
// ExitRequest(0); argument errors go through fail().
std::vector<std::string> parse_known_args(const Parser& parser,
                                          const std::vector<std::string>& args, Namespace& ns,
                                          Streams& io, const CommandRunner& run_command);

}  // namespace esptool::argparse
