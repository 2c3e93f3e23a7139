/*
 * Builds once a copy of the bundled command table whose runs do no work: version prints a fixed
 * banner, and any other command records its name and parsed options in last_call.
 */
#include "recording_commands.h"

#include "esptool/base/errors.h"

std::optional<RecordedCall> last_call;
std::optional<std::string> failure_to_throw;

const esptool::CommandTable& recording_commands() {
    static const esptool::CommandTable commands = [] {
        esptool::CommandTable table = esptool::bundled_commands();
        for (esptool::CommandEntry& command : table) {
            command.run = [name = command.name](const esptool::CommandCall& call) {
                if (name == "version") {
                    call.out << version_first_line << "\n4.11.0\n";
                    return;
                }
                const esptool::ParsedArguments& arguments = call.arguments;
                last_call = RecordedCall{name, arguments.connect, arguments.write, arguments.erase,
                                         arguments.read};
                // Not cleared here, so it throws for every later command until a test resets it.
                if (failure_to_throw) {
                    throw esptool::FatalError(*failure_to_throw);
                }
            };
        }
        return table;
    }();
    return commands;
}
