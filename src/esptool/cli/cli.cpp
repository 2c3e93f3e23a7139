/*
 * Runs one command line: parse_arguments reads the words, using the process environment for its
 * lookups, and the table entry it picks runs with the parsed arguments, `out` and a progress
 * printer. When no command is named, the version command's first line and the main help go to
 * `out`, and ExitRequest(1) is thrown.
 */
#include "esptool/cli/cli.h"

#include <cstdlib>
#include <sstream>

#include "esptool/base/errors.h"
#include "esptool/cli/arguments.h"
#include "esptool/commands/progress.h"

namespace esptool {

namespace {

// The EnvironmentLookup handed to parse_arguments. An unset variable gives nullopt, not an empty
// string, so the caller can tell an absent variable from a set one.
std::optional<std::string> process_environment(const std::string& name) {
    if (const char* value = std::getenv(name.c_str())) {
        return std::string(value);
    }
    return std::nullopt;
}

// esptool prints its version line before the help when no command is given;
// the table's version command supplies that line.
void print_version_line_and_help(const CommandTable& commands, std::ostream& out) {
    std::ostringstream version;
    // The version text is captured in a string stream rather than written straight to `out`, so
    // only part of it is kept below.
    if (const CommandEntry* command = find_command(commands, "version")) {
        EsptoolProgressLines lines(version, false);  // version reports none
        command->run({ParsedArguments{}, version, lines});
    }
    const std::string text = version.str();
    // Only the text before the first newline is kept. If the table has no version command, `text`
    // is empty, find gives npos, and an empty line comes before the help.
    out << text.substr(0, text.find('\n')) << '\n' << main_help_text();
}

}  // namespace

void run_command_line(const std::vector<std::string>& args, std::ostream& out, std::ostream& err,
                      const CommandTable& commands, bool out_is_terminal) {
    const ParsedArguments parsed = parse_arguments(args, process_environment, out, err, commands);
    if (parsed.command == nullptr) {
        print_version_line_and_help(commands, out);
        throw ExitRequest(1);
    }
    EsptoolProgressLines progress(out, out_is_terminal);
    parsed.command->run({parsed, out, progress});
}

}  // namespace esptool
