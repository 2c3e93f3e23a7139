// tolvane-virtual-esp: a simulated ESP chip in download mode on a
// pseudo-terminal, for end-to-end tests and demos without a board.

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <exception>
#include <iostream>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "sim/virtual_chip.h"

namespace {

// Printed in full for --help and after every usage error.
constexpr const char* kUsage =
    "usage: tolvane-virtual-esp --chip NAME [--flash-size 4MB] [--flash-file PATH]\n"
    "                           [--link PATH] [--baud-model] [--fault KIND] [--trace FILE]\n"
    "                           [--console uart|usb-serial-jtag|usb-otg] [--refuse-code]\n"
    "                           [--reappear-after MS [--reappear-as PATH]] [--usb-sysfs DIR]\n"
    "                           [--boot-firmware [--crash-report ADDR[,ADDR...]]]\n"
    "                           [--crystal 26|40]\n"
    "                           [--secure-boot] [--flash-encryption] [--secure-download-mode]\n"
    "  NAME: esp32, esp32s2, esp32s3, esp32c3, esp32c6, esp32h2, esp32c2, esp8266\n"
    "  KIND: silent, noise, drop-after:N, bad-md5, slow, program-decay, corrupt-block:N\n"
    "  An unplugged device comes back MS milliseconds later with --reappear-after,\n"
    "  under the link PATH with --reappear-as; --usb-sysfs shows its USB ids in a\n"
    "  sysfs-shaped directory under the name of its link.\n"
    "  --refuse-code: stay silent after MEM_END instead of running the uploaded program\n"
    "  --boot-firmware: a client opening the port resets the chip into its firmware, not\n"
    "  into download mode: it prints the ROM's banner for a boot from flash and a line\n"
    "  naming the image at 0x10000 (or at the bootloader's offset), as a board with no\n"
    "  boot button pressed does; on a USB console with --reappear-after the device goes\n"
    "  away with the reset and the output waits for the client to open it again.\n"
    "  --crash-report: the firmware, once started, prints ESP-IDF's panic output naming\n"
    "  these code addresses (hex), the first line with one cut in two by a pause.\n"
    "  --crystal: the board's crystal in MHz (the ESP32 comes with 26 or 40, default 40)\n"
    "  --secure-boot, --flash-encryption (with manual encryption disabled) and\n"
    "  --secure-download-mode set the chip's security eFuses (not on the ESP8266).\n"
    "  SIGUSR1 presses the board's reset button: the chip boots its firmware at once.\n"
    "Prints the device path as the first line, then serves until SIGTERM or SIGINT.\n";

// "4200a010,0x42000020": hex words separated by commas.
std::optional<std::vector<std::uint32_t>> parse_addresses(const std::string& text) {
    // Empty items are rejected, so an empty string, a trailing comma or ",," fails the whole list.
    std::vector<std::uint32_t> addresses;
    std::size_t at = 0;
    // The loop runs while at is at most the size so that the last item is read. For "a,b", the
    // first item ends at 1 and at becomes 2. For the second, find returns npos, which is clipped
    // to 3, and at becomes 4, which ends the loop.
    while (at <= text.size()) {
        const std::size_t end = std::min(text.find(',', at), text.size());
        std::string item = text.substr(at, end - at);
        // Only a lowercase "0x" prefix is stripped.
        if (item.rfind("0x", 0) == 0)
            item = item.substr(2);
        // At most 8 hex digits fit 32 bits, so stoul can neither throw nor overflow here.
        if (item.empty() || item.size() > 8 ||
            item.find_first_not_of("0123456789abcdefABCDEF") != std::string::npos)
            return std::nullopt;
        addresses.push_back(static_cast<std::uint32_t>(std::stoul(item, nullptr, 16)));
        at = end + 1;
    }
    return addresses;
}

// "4MB", "512KB", or a plain byte count.
std::optional<std::size_t> parse_size(const std::string& text) {
    std::size_t digits = 0;
    while (digits < text.size() && std::isdigit(static_cast<unsigned char>(text[digits])))
        ++digits;
    // At most nine digits keeps stoul in range; text that does not start with a digit fails.
    if (digits == 0 || digits > 9)
        return std::nullopt;
    const std::size_t number = std::stoul(text.substr(0, digits));
    const std::string unit = text.substr(digits);
    if (unit.empty())
        return number;
    // Units are case-sensitive: "4MB" gives 4 << 20 = 4194304, while "4mb" is rejected.
    if (unit == "KB" || unit == "K")
        return number << 10;
    if (unit == "MB" || unit == "M")
        return number << 20;
    return std::nullopt;
}

// silent, noise, drop-after:N, bad-md5, slow, program-decay, corrupt-block:N.
std::optional<vchip::Fault> parse_fault(const std::string& text) {
    using vchip::FaultKind;
    // Faults without a count must match the whole text exactly.
    static const std::pair<const char*, FaultKind> kinds[] = {
        {"silent", FaultKind::kSilent},
        {"noise", FaultKind::kNoise},
        {"bad-md5", FaultKind::kBadMd5},
        {"slow", FaultKind::kSlow},
        {"program-decay", FaultKind::kProgramDecay}};
    for (const auto& [name, kind] : kinds) {
        if (text == name)
            return vchip::Fault{kind};
    }
    // Counted faults are a prefix followed by digits: "drop-after:3" gives Fault{kDropAfter, 3}.
    static const std::pair<const char*, FaultKind> counted[] = {
        {"drop-after:", FaultKind::kDropAfter}, {"corrupt-block:", FaultKind::kCorruptBlock}};
    for (const auto& [prefix, kind] : counted) {
        const std::string name = prefix;
        if (text.rfind(name, 0) != 0)
            continue;
        const std::string count = text.substr(name.size());
        // A matching prefix with an empty, over-long or non-digit count fails outright, and other
        // prefixes are not tried.
        if (count.empty() || count.size() > 9 ||
            count.find_first_not_of("0123456789") != std::string::npos)
            return std::nullopt;
        return vchip::Fault{kind, std::stoull(count)};
    }
    return std::nullopt;
}

// The accepted spellings are exactly what console_name returns for the three consoles.
std::optional<vchip::Console> parse_console(const std::string& text) {
    for (const auto console :
         {vchip::Console::kUart, vchip::Console::kUsbSerialJtag, vchip::Console::kUsbOtg}) {
        if (text == vchip::console_name(console))
            return console;
    }
    return std::nullopt;
}

// Exit status 2 keeps bad arguments apart from runtime failures, which return 1.
int usage_error(const std::string& message) {
    std::cerr << "tolvane-virtual-esp: " << message << "\n" << kUsage;
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    vchip::Options options;
    // Cleared so that the check after the loop can tell whether --chip was given.
    options.chip.clear();
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        // Taking a value advances i past it, so the value is never parsed as an option itself;
        // with no following argument, i stays put.
        const auto value = [&]() -> std::optional<std::string> {
            if (i + 1 >= argc)
                return std::nullopt;
            return std::string(argv[++i]);
        };
        // --help wins wherever it appears and exits 0 before any further check.
        if (arg == "--help" || arg == "-h") {
            std::cout << kUsage;
            return 0;
        }
        if (arg == "--baud-model") {
            options.baud_model = true;
            continue;
        }
        if (arg == "--refuse-code") {
            options.refuse_code = true;
            continue;
        }
        if (arg == "--boot-firmware") {
            options.boot_firmware = true;
            continue;
        }
        if (arg == "--secure-boot") {
            options.security.secure_boot = true;
            continue;
        }
        if (arg == "--flash-encryption") {
            options.security.flash_encryption = true;
            continue;
        }
        if (arg == "--secure-download-mode") {
            options.security.secure_download_mode = true;
            continue;
        }
        // Options that take a value are named here, so an unknown one is reported before anything
        // is consumed as its value.
        if (arg != "--chip" && arg != "--flash-size" && arg != "--flash-file" && arg != "--link" &&
            arg != "--fault" && arg != "--trace" && arg != "--console" &&
            arg != "--reappear-after" && arg != "--reappear-as" && arg != "--usb-sysfs" &&
            arg != "--crystal" && arg != "--crash-report") {
            return usage_error("unknown argument '" + arg + "'");
        }
        // A repeated option is parsed again and the last value overrides earlier ones, including
        // the whole --crash-report list.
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
            options.link = *text;
        } else if (arg == "--fault") {
            const auto fault = parse_fault(*text);
            if (!fault)
                return usage_error("unknown fault '" + *text + "' (see KIND)");
            options.fault = *fault;
        } else if (arg == "--console") {
            const auto console = parse_console(*text);
            if (!console)
                return usage_error("unknown console '" + *text +
                                   "' (uart, usb-serial-jtag or usb-otg)");
            options.console = *console;
        } else if (arg == "--reappear-after") {
            // Seven digits at most keeps stol in range: at most 9999999 ms.
            if (text->empty() || text->size() > 7 ||
                text->find_first_not_of("0123456789") != std::string::npos)
                return usage_error("bad delay '" + *text + "' (milliseconds)");
            options.reappear_after = std::chrono::milliseconds(std::stol(*text));
        } else if (arg == "--reappear-as") {
            options.reappear_link = *text;
        } else if (arg == "--crystal") {
            // Only the exact texts "26" and "40" pass, so "040" and " 26" fail.
            if (*text != "26" && *text != "40")
                return usage_error("bad crystal '" + *text + "' (26 or 40, in MHz)");
            options.crystal_mhz = static_cast<std::uint32_t>(std::stoul(*text));
        } else if (arg == "--crash-report") {
            const auto addresses = parse_addresses(*text);
            if (!addresses)
                return usage_error("bad addresses '" + *text + "' (hex, separated by commas)");
            options.crash_addresses = *addresses;
        } else if (arg == "--usb-sysfs") {
            options.usb_sysfs = *text;
        } else {
            // Only --trace can reach this branch, given the name check above.
            options.trace_file = *text;
        }
    }
    // The chip name is checked only after the loop, so option errors earlier on the line are
    // reported first.
    if (options.chip.empty())
        return usage_error("--chip is required");

    // Signals are taken synchronously by this thread; block them before the
    // serving thread exists so it inherits the mask.
    sigset_t stop_signals;
    sigemptyset(&stop_signals);
    sigaddset(&stop_signals, SIGTERM);
    sigaddset(&stop_signals, SIGINT);
    // SIGHUP also stops the simulator, though the usage text names only SIGTERM and SIGINT.
    sigaddset(&stop_signals, SIGHUP);
    // stop_signals is only the base for this set; SIGUSR1 is added so that it is waited for as
    // well instead of taking its default action.
    sigset_t taken = stop_signals;
    sigaddset(&taken, SIGUSR1);
    pthread_sigmask(SIG_BLOCK, &taken, nullptr);

    try {
        // The chip keeps its link pointing at the device, and takes it away
        // while unplugged.
        vchip::VirtualChip chip(options);
        // endl flushes, so a process reading stdout gets the device path before start() is called.
        std::cout << chip.device_path() << std::endl;
        chip.start();
        for (;;) {
            // sigwaitinfo returns the number of the signal taken; only SIGUSR1 keeps the loop
            // going.
            const int signal = sigwaitinfo(&taken, nullptr);
            if (signal == SIGUSR1) {
                chip.reset_into_firmware();
            } else if (signal >= 0 || errno != EINTR) {
                break;
            }
        }
        // stop() runs before chip goes out of scope at the end of the try block.
        chip.stop();
    } catch (const std::exception& error) {
        // A failure anywhere from construction to stop is printed and returns status 1.
        std::cerr << "tolvane-virtual-esp: " << error.what() << "\n";
        return 1;
    }
    return 0;
}
