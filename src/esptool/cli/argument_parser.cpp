/*
 * Runs argparse's parse_known_args for one Parser. ParseRun first classifies every word into a
 * pattern string, with 'O' for an option, 'A' for an argument and '-' for the first "--". It then
 * walks that pattern, alternating runs of positionals with options, and finally checks required
 * arguments and applies text defaults. Every matched action writes into the shared Namespace
 * through take_action; a Command action hands its words to the CommandRunner, which parses them
 * with another parser into the same Namespace. An ArgumentError thrown anywhere in a run becomes,
 * through fail, a usage message and ExitRequest(2).
 */
#include "esptool/cli/argument_parser.h"

#include <algorithm>
#include <regex>

#include "esptool/base/errors.h"
#include "esptool/cli/python_literals.h"

namespace esptool::argparse {
namespace {

bool contains(const std::vector<std::string>& list, const std::string& value) {
    return std::find(list.begin(), list.end(), value) != list.end();
}

// Options are named by all their strings, e.g. "-b/--baud"; positionals by their metavar, or by
// dest when it is empty.
std::string action_name(const Action& action) {
    if (!action.option_strings.empty()) {
        return join(action.option_strings, "/");
    }
    return action.metavar.empty() ? action.dest : action.metavar;
}

// Int values are shown bare and others quoted, matching argparse's choice messages.
std::string value_repr(const Action& action, const std::string& value) {
    return action.type == ValueType::Int ? value : python_repr(value);
}

// ChipName drops '-', '(' and ')' and lowercases ASCII letters, so "ESP32-S3" becomes "esp32s3".
// Both integer types are stored as decimal text, so an AutoInt "0x10" becomes "16".
std::string convert(const Action& action, const std::string& text) {
    switch (action.type) {
        case ValueType::Text:
            return text;
        case ValueType::ChipName: {
            std::string chip;
            for (const char c : text) {
                if (c != '-' && c != '(' && c != ')') {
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
            return std::to_string(*number);
        }
    }
    // Reached only with an enum value outside the switch's cases.
    return text;
}

void check_choice(const Action& action, const std::string& value) {
    // No choices means any value is accepted; unlisted choices pass but are never shown in the
    // error's list.
    if (action.choices.empty() || contains(action.choices, value) ||
        contains(action.unlisted_choices, value)) {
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
    // explicit_arg holds the text after '=', or after a short option's letter as in "-b9600".
    const Action* action = nullptr;  // null: looks like an option this parser lacks
    std::string option_string;
    std::optional<std::string> explicit_arg;
};

class ParseRun {
  public:
    ParseRun(const Parser& parser, const std::vector<std::string>& args, Namespace& ns, Streams& io,
             const CommandRunner& run_command)
        : parser_(parser), args_(args), ns_(ns), io_(io), run_command_(run_command) {
        // Actions are referenced by pointer into parser_.actions, so the Parser must outlive the
        // run. option_actions_ keeps declaration order, which fixes the order of names in an
        // ambiguity message.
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
        // The three steps must run in this order: consuming relies on the pattern, and finish
        // relies on what was seen.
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
        // Returns the first action, in declaration order, whose option string equals the word.
        for (const auto& [name, action] : option_actions_) {
            if (name == option_string) {
                return action;
            }
        }
        return nullptr;
    }

    std::vector<OptionMatch> option_tuples(const std::string& arg) const {
        std::vector<OptionMatch> result;
        // arg has at least two characters here, because parse_optional returns earlier for a lone
        // "-". Long form: "--ba=9600" gives the prefix "--ba" and the explicit value "9600", and
        // matches every option string starting with "--ba".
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
            // Short form: "-b9600" matches "-b" with the explicit value "9600"; any option string
            // starting with the whole word matches as well.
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
        // Order of tests: an exact option, a lone "-" as an argument, "--opt=value" with an exact
        // head, prefix matches, then negative numbers or words with spaces as arguments. Anything
        // else is an unknown option, with a null action.
        if (arg.empty() || arg[0] != '-') {
            return std::nullopt;
        }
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
        // E.g. "--b" where both "--baud" and "--before" exist is refused with both names listed.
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
        // Matches "-5", "-.5" and "-1.5", so these stay arguments rather than unknown options.
        if (std::regex_match(arg, negative_number) || arg.find(' ') != std::string::npos) {
            return std::nullopt;
        }
        return OptionMatch{nullptr, arg, std::nullopt};
    }

    void classify() {
        // Only the first "--" becomes '-'; later ones are 'A'. E.g. ["-b", "9600", "--", "-x"]
        // gives the pattern "OA-A".
        bool after_dashes = false;
        for (std::size_t i = 0; i < args_.size(); ++i) {
            if (after_dashes) {
                pattern_ += 'A';
            } else if (args_[i] == "--") {
                pattern_ += '-';
                after_dashes = true;
            } else if (auto match = parse_optional(args_[i])) {
                // options_ maps a word's index to its match, so consume_all can find the next
                // option by index.
                options_[i] = *match;
                pattern_ += 'O';
            } else {
                pattern_ += 'A';
            }
        }
    }

    // How many of the words described by `tail` an option takes.
    static std::size_t match_option(const Action& action, std::string_view tail) {
        // `tail` is the pattern from the word after the option. Optional takes the next word only
        // when it is an argument; OneOrMore and Parser take the whole run of 'A', e.g. 2 for
        // "AAO". A '-' ends the run.
        switch (action.nargs) {
            case Nargs::Zero:
                return 0;
            case Nargs::Optional:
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
                const std::size_t count = tail.find_first_not_of('A');
                return count == std::string_view::npos ? tail.size() : count;
            }
        }
        return 0;
    }

    // How many words a positional takes from `tail`, if it matches at all.
    static std::optional<std::size_t> match_positional(const Action& action,
                                                       std::string_view tail) {
        // Leading '-' marks are skipped and must be followed by an argument. Parser takes every
        // remaining word, options included; One takes the dashes plus one word, e.g. 2 for "-A",
        // with the "--" removed later by take_action.
        std::size_t i = tail.find_first_not_of('-');
        if (i == std::string_view::npos || tail[i] != 'A') {
            return std::nullopt;
        }
        if (action.nargs == Nargs::Parser) {
            return tail.size();
        }
        if (action.nargs == Nargs::One) {
            return i + 1;
        }
        const std::size_t end = tail.find_first_not_of("A-", i);
        return end == std::string_view::npos ? tail.size() : end;
    }

    // Takes as many positionals, in order, as the words from `start` match.
    std::size_t consume_positionals(std::size_t start) {
        // Positionals are matched strictly in order: the first one that does not match, or matches
        // zero words, stops the loop for all those after it.
        while (!positionals_.empty()) {
            const Action& action = *positionals_.front();
            const auto count = match_positional(action, std::string_view(pattern_).substr(start));
            if (!count || *count == 0) {
                break;
            }
            positionals_.erase(positionals_.begin());
            take_action(action, {args_.begin() + static_cast<std::ptrdiff_t>(start),
                                 args_.begin() + static_cast<std::ptrdiff_t>(start + *count)});
            start += *count;
        }
        return start;
    }

    struct PendingAction {
        const Action* action;
        std::vector<std::string> args;
    };

    std::size_t consume_optional(std::size_t start) {
        // An unknown option is passed on alone as an extra; any words after it are dealt with
        // separately by consume_all.
        OptionMatch match = options_.at(start);
        std::vector<PendingAction> pending;
        std::size_t stop = start + 1;
        while (true) {
            if (match.action == nullptr) {
                extras_.push_back(args_[start]);
                return start + 1;
            }
            const Action& action = *match.action;
            if (match.explicit_arg) {
                const std::string explicit_arg = *match.explicit_arg;
                // Asks how many words the action would take given one value: 0 for a flag and 1
                // for every other nargs.
                const std::size_t count = match_option(action, "A");
                // Joined short flags: "-zu" with -z a flag runs -z and then continues with "-u",
                // keeping whatever letters follow. A long option, or an empty value such as
                // "--flag=", is refused.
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
                    throw action_error(action,
                                       "ignored explicit argument " + python_repr(explicit_arg));
                }
            } else {
                // Without an explicit value, the word count comes from the pattern, and stop moves
                // past those words.
                const std::size_t count =
                    match_option(action, std::string_view(pattern_).substr(start + 1));
                stop = start + 1 + count;
                pending.push_back({&action,
                                   {args_.begin() + static_cast<std::ptrdiff_t>(start + 1),
                                    args_.begin() + static_cast<std::ptrdiff_t>(stop)}});
                break;
            }
        }
        // Actions run only after the whole chain has resolved, so an error in "-zu" applies
        // neither flag.
        for (const auto& [action, values] : pending) {
            take_action(*action, values);
        }
        return stop;
    }

    void consume_all() {
        // Loops while an option lies at or after start, so lower_bound always finds one. Words
        // before the next option go to positionals first; if none of them match, they become
        // extras and the option is consumed.
        std::size_t start = 0;
        while (!options_.empty() && start <= options_.rbegin()->first) {
            const std::size_t next_option = options_.lower_bound(start)->first;
            if (start != next_option) {
                const std::size_t end = consume_positionals(start);
                if (end > start) {
                    start = end;
                    continue;
                }
            }
            if (!options_.contains(start)) {
                extras_.insert(extras_.end(), args_.begin() + static_cast<std::ptrdiff_t>(start),
                               args_.begin() + static_cast<std::ptrdiff_t>(next_option));
                start = next_option;
            }
            start = consume_optional(start);
        }
        // After the last option, the remaining words go to positionals, and whatever they leave
        // becomes extras.
        const std::size_t stop = consume_positionals(start);
        extras_.insert(extras_.end(), args_.begin() + static_cast<std::ptrdiff_t>(stop),
                       args_.end());
    }

    void take_action(const Action& action, std::vector<std::string> values) {
        seen_.insert(&action);
        // Only the first "--" in the values is dropped. A Parser keeps it, so the command's own
        // parser sees it.
        if (action.nargs != Nargs::Parser) {
            if (auto dashes = std::find(values.begin(), values.end(), "--");
                dashes != values.end()) {
                values.erase(dashes);
            }
        }
        std::vector<std::string> converted;
        for (const auto& value : values) {
            converted.push_back(convert(action, value));
            // For a Parser only the first value, the command name, is checked against the choices.
            if (action.nargs != Nargs::Parser || converted.size() == 1) {
                check_choice(action, converted.back());
            }
        }
        // An option with an optional value given bare stores argparse's
        // const (None), which is also its default: it does not count as given.
        const bool given = !(action.nargs == Nargs::Optional && values.empty());
        if (given) {
            seen_non_default_.insert(&action);
            // Exclusive groups look only at actions really given: with -a and -b in one group, "-a
            // x -b y" fails on -b, naming -a.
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
                // Actions taken before this one have already changed the namespace when help
                // exits.
                io_.out << parser_.help;
                throw ExitRequest(0);
            case Kind::StoreTrue:
                ns_.flags.insert(action.dest);
                break;
            case Kind::Store:
                // A bare optional value erases any stored value, and since the action counts as
                // seen, finish will not apply its text default either.
                if (converted.empty()) {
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
                // The words the command's parser leaves go to ns_.unrecognized rather than
                // extras_, and the caller adds them to its own error.
                const auto rest = run_command_(action, converted);
                ns_.unrecognized.insert(ns_.unrecognized.end(), rest.begin(), rest.end());
                break;
            }
        }
    }

    // Required positionals and options, then defaults that came as text (the environment).
    void finish() {
        // The command positional is never reported missing. A text default is converted only for
        // an action not seen, so a bad default fails here, e.g. as "argument --baud: invalid int
        // value: ...".
        std::vector<std::string> missing;
        for (const auto& action : parser_.actions) {
            if (seen_.contains(&action)) {
                continue;
            }
            if ((action.option_strings.empty() && action.kind != Kind::Command) ||
                action.required) {
                missing.push_back(action_name(action));
            } else if (action.string_default) {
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
    const CommandRunner& run_command_;
    // option_actions_ pairs each option string with its action.
    std::vector<std::pair<std::string, const Action*>> option_actions_;  // declaration order
    // positionals_ holds the positionals not yet consumed; the front is removed as each is taken.
    std::vector<const Action*> positionals_;
    // options_ is keyed by word index.
    std::map<std::size_t, OptionMatch> options_;
    // pattern_ has one character per word of args_.
    std::string pattern_;
    std::vector<std::string> extras_;
    // seen_ holds every action taken, for the required check; seen_non_default_ only those given
    // with a value, for exclusive groups.
    std::set<const Action*> seen_;
    std::set<const Action*> seen_non_default_;
};

}  // namespace

ArgumentError action_error(const Action& action, const std::string& message) {
    return {"argument " + action_name(action) + ": " + message};
}

[[noreturn]] void fail(const Parser& parser, const std::string& message, Streams& io) {
    // usage() is the help text up to its first blank line.
    io.err << parser.usage() << parser.prog << ": error: " << message << '\n';
    throw ExitRequest(2);
}

std::vector<std::string> parse_known_args(const Parser& parser,
                                          const std::vector<std::string>& args, Namespace& ns,
                                          Streams& io, const CommandRunner& run_command) {
    // Each call builds a fresh ParseRun, so a command parsed through run_command gets its own run
    // over the shared namespace.
    return ParseRun(parser, args, ns, io, run_command).run();
}

}  // namespace esptool::argparse
