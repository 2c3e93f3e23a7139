// tolvane-virtual-esp: a simulated ESP chip in download mode on a
// pseudo-terminal, for end-to-end tests and demos without a board.

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <exception>
#include <iostream>
#include <optional>
#include <string>

#include "virtual_chip.h"

namespace {

// Printed for --help on stdout and, after the message, on stderr for every usage error.
constexpr const char* kUsage =
    "usage: tolvane-virtual-esp --chip NAME [--flash-size 4MB] [--flash-file PATH]\n"
    "                           [--link PATH] [--baud-model] [--fault KIND] [--trace FILE]\n"
    "  NAME: esp32, esp32s2, esp32s3, esp32c3, esp32c6, esp32h2, esp32c2, esp8266\n"
    "  KIND: silent, noise, drop-after:N, bad-md5, slow\n"
    "Prints the device path as the first line, then serves until SIGTERM or SIGINT.\n";

// "4MB", "512KB", or a plain byte count.
std::optional<std::size_t> parse_size(const std::string& text) {
    // Counts leading decimal digits; the rest of the text must be a unit.
    std::size_t digits = 0;
    while (digits < text.size() && std::isdigit(static_cast<unsigned char>(text[digits])))
        ++digits;
    // At most nine digits keeps `stoul` in range, since the value stays below 10^9; an empty count
    // such as "MB" is refused.
    if (digits == 0 || digits > 9)
        return std::nullopt;
    const std::size_t number = std::stoul(text.substr(0, digits));
    const std::string unit = text.substr(digits);
    if (unit.empty())
        return number;
    // Units are case-sensitive, so "512KB" gives 512 << 10 = 524288 but "512kb" or "4 MB" is
    // refused.
    if (unit == "KB" || unit == "K")
        return number << 10;
    // "4MB" gives 4 << 20 = 4194304 bytes.
    if (unit == "MB" || unit == "M")
        return number << 20;
    return std::nullopt;
}

// Exit status 2 marks a command-line mistake, apart from status 1 for a failure while running.
int usage_error(const std::string& message) {
    std::cerr << "tolvane-virtual-esp: " << message << "\n" << kUsage;
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    vchip::Options options;
    // `Options` defaults the chip to "esp32"; clearing it makes the emptiness check after the loop
    // mean that --chip was never given.
    options.chip.clear();
    std::string link;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        // Taking a value advances `i`, so the option's argument is skipped by the loop; a repeated
        // option keeps its last value.
        const auto value = [&]() -> std::optional<std::string> {
            if (i + 1 >= argc)
                return std::nullopt;
            return std::string(argv[++i]);
        };
        if (arg == "--help" || arg == "-h") {
            std::cout << kUsage;
            return 0;
        }
        if (arg == "--baud-model") {
            options.baud_model = true;
            continue;
        }
        // Anything else, a bare word included, is refused before a value would be consumed.
        if (arg != "--chip" && arg != "--flash-size" && arg != "--flash-file" && arg != "--link" &&
            arg != "--fault" && arg != "--trace") {
            return usage_error("unknown argument '" + arg + "'");
        }
        const auto text = value();
        if (!text)
            return usage_error(arg + " needs a value");
        if (arg == "--chip") {
            options.chip = *text;
        } else if (arg == "--flash-size") {
            const auto size = parse_size(*text);
            if (!size)
                return usage_error("bad flash size '" + *text + "' (e.g. 4MB)");
            options.flash_size = *size;
        } else if (arg == "--flash-file") {
            options.flash_file = *text;
        } else if (arg == "--link") {
            link = *text;
        } else if (arg == "--fault") {
            options.fault = *text;
        } else {
            options.trace_file = *text;
        }
    }
    if (options.chip.empty())
        return usage_error("--chip is required");

    // Signals are taken synchronously by this thread; block them before the
    // serving thread exists so it inherits the mask.
    sigset_t stop_signals;
    sigemptyset(&stop_signals);
    sigaddset(&stop_signals, SIGTERM);
    sigaddset(&stop_signals, SIGINT);
    sigaddset(&stop_signals, SIGHUP);
    // SIGHUP is blocked too, so closing the terminal also ends the wait loop below.
    pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);

    try {
        vchip::VirtualChip chip(options);
        if (!link.empty()) {
            // Replace an old link, but never a file someone else made.
            struct stat existing {};
            // `lstat` looks at the link itself, not its target; a path that does not exist fails
            // here and goes on to be linked.
            if (::lstat(link.c_str(), &existing) == 0 && !S_ISLNK(existing.st_mode)) {
                std::cerr << "tolvane-virtual-esp: " << link
                          << " exists and is not a symbolic link; not replacing it\n";
                return 1;
            }
            ::unlink(link.c_str());
            // The link points at the pseudo-terminal's slave path, which changes from run to run.
            if (::symlink(chip.device_path().c_str(), link.c_str()) != 0) {
                std::cerr << "tolvane-virtual-esp: cannot link " << link << ": "
                          << std::strerror(errno) << "\n";
                return 1;
            }
        }
        // `endl` flushes, so a parent reading stdout gets the path before serving begins.
        std::cout << chip.device_path() << std::endl;
        chip.start();

        bool link_present = !link.empty();
        // 100 ms: `sigtimedwait` returns -1 when it times out, so the loop wakes this often to
        // check for an unplug.
        const timespec tick{0, 100'000'000};
        while (true) {
            const int signal = sigtimedwait(&stop_signals, nullptr, &tick);
            // Only a delivered stop signal ends serving; timeouts and interruptions fall through.
            if (signal > 0)
                break;
            if (chip.unplugged() && link_present) {
                // An unplugged board takes its device node with it.
                ::unlink(link.c_str());
                link_present = false;
            }
        }
        // Serving stops before the link is removed, and a link already removed on unplug is not
        // touched again.
        chip.stop();
        if (link_present)
            ::unlink(link.c_str());
    } catch (const std::exception& error) {
        // Construction failures, such as a flash file that cannot be used, end here with status 1.
        std::cerr << "tolvane-virtual-esp: " << error.what() << "\n";
        return 1;
    }
    return 0;
}
