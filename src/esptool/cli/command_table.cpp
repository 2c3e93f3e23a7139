// The engine's commands, each declared once: its name, its grammar and help
// as esptool 4.11's argparse declares them (help texts as argparse lays them
// out at 80 columns), how its options are read, and the function that runs
// it. Parsing, the help, the dispatch and the list of supported commands
// follow from this table.
#include "esptool/cli/command_table.h"

#include <algorithm>
#include <cstdint>

#include "esptool/base/errors.h"
#include "esptool/cli/esptool_grammar.h"
#include "esptool/cli/option_values.h"
#include "esptool/cli/python_literals.h"
#include "esptool/cli/stop_signals.h"
#include "esptool/loader/chips.h"

namespace esptool {

namespace {

using argparse::Action;
using argparse::Namespace;
using argparse::ValueType;

// --flash_freq, --flash_mode and --flash_size, as write_flash, verify_flash
// and merge_bin take them; `size_choices` are the command's (merge_bin has
// no "detect").
std::vector<Action> flash_settings_options(
    const EnvironmentLookup& env,
    const std::vector<std::string>& size_choices = flash_size_choices) {
    // Each of the three defaults is taken through env_or from ESPTOOL_FF, ESPTOOL_FM or
    // ESPTOOL_FS, with "keep" as the fallback. The choice lists are fixed here, except that the
    // size list comes from the caller, so merge_bin can pass its own list.
    return {value_option({"--flash_freq", "-ff"}, "flash_freq", ValueType::Text, flash_freq_choices,
                         env_or(env, "ESPTOOL_FF", "keep")),
            value_option({"--flash_mode", "-fm"}, "flash_mode", ValueType::Text, flash_mode_choices,
                         env_or(env, "ESPTOOL_FM", "keep")),
            value_option({"--flash_size", "-fs"}, "flash_size", ValueType::Text, size_choices,
                         env_or(env, "ESPTOOL_FS", "keep"))};
}

// `value` as a flash address; `what` names it in the refusal ("Address",
// "Target offset"), `whose` may follow the value (" of app.bin").
std::uint32_t flash_address(std::int64_t value, const std::string& what,
                            const std::string& whose = "") {
    // Accepts 0 through 0xFFFFFFFF inclusive. For example, 0x100000000 with what "Address" and
    // whose " of app.bin" is refused with a message that puts "0x" before python_hex of the value
    // and the file's name after it.
    if (value < 0 || value > static_cast<std::int64_t>(UINT32_MAX)) {
        throw FatalError(what + " 0x" + python_hex(value) + whose +
                         " is outside the 32-bit flash address space.");
    }
    // The cast happens only after the range check, so no accepted value can wrap.
    return static_cast<std::uint32_t>(value);
}

// --flash_freq, --flash_mode and --flash_size as read: `size_choices` are
// the command's (merge_bin has no "detect").
FlashSettings flash_settings_read(const Namespace& ns,
                                  const std::vector<std::string>& size_choices) {
    FlashSettings flash;
    // "keep" is the fallback for each of the three names when the namespace has no entry.
    const std::string frequency = value_or(ns, "flash_freq", "keep");
    const std::string mode = value_or(ns, "flash_mode", "keep");
    const std::string size = value_or(ns, "flash_size", "keep");
    // The values are checked again here, with the environment variable's name passed for the
    // message, because a value may have come from that variable rather than from a word on the
    // command line.
    require_choice("--flash_freq", "ESPTOOL_FF", frequency, flash_freq_choices);
    require_choice("--flash_mode", "ESPTOOL_FM", mode, flash_mode_choices);
    require_choice("--flash_size", "ESPTOOL_FS", size, size_choices);
    // Only a named frequency is stored. "keep" leaves flash.frequency as the default-constructed
    // FlashSettings has it.
    if (frequency != "keep") {
        flash.frequency = frequency;
    }
    // Dereferenced without its own test. The require_choice call for the mode above is what keeps
    // a name outside flash_mode_choices from reaching this line.
    flash.mode = *flash_mode_named(mode);
    // The size text is handed over as given, "keep" and, for write_flash and verify_flash,
    // "detect" included.
    flash.size = FlashSizeChoice::parse(size);
    return flash;
}

// The <address> <filename> pairs, within the 32-bit address space.
std::vector<FlashImage> flash_images(const Namespace& ns) {
    std::vector<FlashImage> images;
    // Negative addresses never get here: they fail the overlap check.
    for (const auto& image : ns.images) {
        // The pairs keep the order in which they were given. Each file's path is appended to a
        // refusal, so the message shows which pair carried the bad address.
        images.push_back(
            {flash_address(image.address, "Address", " of " + image.path), image.path});
    }
    return images;
}

// The images and flash settings of write_flash and verify_flash.
WriteFlashOptions write_flash_options(const Namespace& ns, bool no_stub) {
    // Tested before anything else is read, so an encryption request is refused even when the flash
    // settings or addresses are also bad. verify_flash declares neither flag, so for it this test
    // never fires.
    if (ns.flags.contains("encrypt") || ns.flags.contains("encrypt_files")) {
        throw FatalError(
            "Flash encryption (--encrypt, --encrypt-files) is not supported by this engine.");
    }
    WriteFlashOptions options;
    options.flash = flash_settings_read(ns, flash_size_choices);
    // Each boolean is simply whether its flag's dest name is present in ns.flags. A flag that was
    // not given leaves the field false.
    options.erase_all = ns.flags.contains("erase_all");
    options.no_skip = ns.flags.contains("no_skip");
    options.no_plan = ns.flags.contains("no_plan");
    options.verify = ns.flags.contains("verify");
    options.force = ns.flags.contains("force");
    // The two explicit flags win over the default, --compress being tested first. With neither
    // flag, compression follows the stub. For example, with no_stub true and no flag, compress
    // ends up false. With the stub and no flag, it is true.
    if (ns.flags.contains("compress")) {
        options.compress = true;
    } else if (ns.flags.contains("no_compress")) {
        options.compress = false;
    } else {
        options.compress = !no_stub;
    }
    // Read last, so a bad flash setting is reported before a bad address.
    options.images = flash_images(ns);
    return options;
}

// version

constexpr const char* version_help =
    R"HELP(usage: esptool version [-h]

options:
  -h, --help  show this help message and exit
)HELP";

// Besides running on its own, this entry is what run_command_line uses for the version line it
// prints above the help when no command is given. It is one of the entries with connects set to
// false.
CommandEntry version_command() {
    return {.name = "version",
            .help = version_help,
            .connects = false,
            .run = [](const CommandCall& call) { print_version(call.out); }};
}

// chip_id

constexpr const char* chip_id_help =
    R"HELP(usage: esptool chip_id [-h]

options:
  -h, --help  show this help message and exit
)HELP";

CommandEntry chip_id_command() {
    // Left without .arguments or .read_options: chip_id declares no options of its own and uses
    // only the connection settings in call.arguments.connect.
    return {.name = "chip_id", .help = chip_id_help, .run = [](const CommandCall& call) {
                chip_id(call.arguments.connect, call.out);
            }};
}

// read_mac

constexpr const char* read_mac_help =
    R"HELP(usage: esptool read_mac [-h]

options:
  -h, --help  show this help message and exit
)HELP";

CommandEntry read_mac_command() {
    // Like chip_id: no options of its own, only the connection settings and `out`.
    return {.name = "read_mac", .help = read_mac_help, .run = [](const CommandCall& call) {
                read_mac(call.arguments.connect, call.out);
            }};
}

// flash_id

constexpr const char* flash_id_help =
    R"HELP(usage: esptool flash_id [-h] [--spi-connection SPI_CONNECTION]

options:
  -h, --help            show this help message and exit
  --spi-connection SPI_CONNECTION, -sc SPI_CONNECTION
                        Override default SPI Flash connection. Value can be
                        SPI, HSPI or a comma-separated list of 5 I/O numbers
                        to use for SPI flash (CLK,Q,D,HD,CS). Not supported
                        with ESP8266.
)HELP";

// The spi_connection_option() action is the only option added. No read_options is given, and run
// passes only the connection settings and `out`.
CommandEntry flash_id_command() {
    return {.name = "flash_id",
            .help = flash_id_help,
            .arguments = [](const EnvironmentLookup&) -> std::vector<Action> {
                return {spi_connection_option()};
            },
            .run = [](const CommandCall& call) { flash_id(call.arguments.connect, call.out); }};
}

// erase_flash

constexpr const char* erase_flash_help =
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

CommandEntry erase_flash_command() {
    return {.name = "erase_flash",
            .help = erase_flash_help,
            .arguments = [](const EnvironmentLookup&) -> std::vector<Action> {
                // The --force flag's dest is "force", which read_options then looks for in
                // ns.flags.
                return {flag_option({"--force"}, "force"), spi_connection_option()};
            },
            .read_options =
                [](const Namespace& ns, ParsedArguments& parsed) {
                    // Only force is stored; erase_flash takes the rest from the connection
                    // settings.
                    parsed.erase_flash.force = ns.flags.contains("force");
                },
            .run =
                [](const CommandCall& call) {
                    erase_flash(call.arguments.connect, call.arguments.erase_flash, call.progress,
                                call.out);
                }};
}

// erase_region

constexpr const char* erase_region_help =
    R"HELP(usage: esptool erase_region [-h] [--force] [--spi-connection SPI_CONNECTION]
                            address size

positional arguments:
  address               Start address (must be multiple of 4096)
  size                  Size of region to erase (must be multiple of 4096).
                        Use `ALL` to erase to the end of flash.

options:
  -h, --help            show this help message and exit
  --force               Erase region even if security features are enabled.
                        Use with caution!
  --spi-connection SPI_CONNECTION, -sc SPI_CONNECTION
                        Override default SPI Flash connection. Value can be
                        SPI, HSPI or a comma-separated list of 5 I/O numbers
                        to use for SPI flash (CLK,Q,D,HD,CS). Not supported
                        with ESP8266.
)HELP";

// Builds the erase request from the namespace. Size is left untouched for ALL, and a number is
// stored otherwise.
EraseRegionOptions erase_region_options(const Namespace& ns) {
    EraseRegionOptions options;
    options.force = ns.flags.contains("force");
    // std::stoll parses the stored text in base 10 and stops at the first character that is not a
    // digit. flash_address then refuses anything outside 0 through 0xFFFFFFFF, with the message
    // starting "Address".
    options.address = flash_address(std::stoll(value_or(ns, "address", "0")), "Address");
    const std::string size = value_or(ns, "size", "");
    // Only the exact text ALL is taken as "to the end". Other spellings go on to parse_python_int
    // and are refused if that gives no value.
    if (size == "ALL") {
        return options;  // to the end of the flash
    }
    const auto bytes = parse_python_int(size, true);
    // Only the range 0 through 0xFFFFFFFF is tested here. Zero passes, and this function does not
    // test the multiple-of-4096 rule that the help states.
    if (!bytes || *bytes < 0 || *bytes > static_cast<std::int64_t>(UINT32_MAX)) {
        throw FatalError("Size of data to erase must be a number or ALL, not " + python_repr(size) +
                         ".");
    }
    options.size = static_cast<std::uint32_t>(*bytes);
    return options;
}

CommandEntry erase_region_command() {
    return {
        .name = "erase_region",
        .help = erase_region_help,
        .arguments = [](const EnvironmentLookup&) -> std::vector<Action> {
            // The two actions without option strings are the positionals, taken in the order
            // listed, address then size, as in the usage line. The address is declared AutoInt,
            // while the size stays text so that ALL can reach erase_region_options.
            return {flag_option({"--force"}, "force"), spi_connection_option(),
                    value_option({}, "address", ValueType::AutoInt), value_option({}, "size")};
        },
        .read_options = [](const Namespace& ns,
                           ParsedArguments& parsed) { parsed.erase = erase_region_options(ns); },
        .run =
            [](const CommandCall& call) {
                erase_region(call.arguments.connect, call.arguments.erase, call.progress, call.out);
            }};
}

// write_flash

constexpr const char* write_flash_help =
    R"HELP(usage: esptool write_flash [-h] [--erase-all]
                           [--flash_freq {keep,80m,60m,48m,40m,30m,26m,24m,20m,16m,15m,12m}]
                           [--flash_mode {keep,qio,qout,dio,dout}]
                           [--flash_size {detect,keep,256KB,512KB,1MB,2MB,2MB-c1,4MB,4MB-c1,8MB,16MB,32MB,64MB,128MB}]
                           [--spi-connection SPI_CONNECTION] [--no-progress]
                           [--verify] [--encrypt]
                           [--encrypt-files <address> <filename> [<address> <filename> ...]]
                           [--ignore-flash-encryption-efuse-setting] [--force]
                           [--compress | --no-compress] [--no-skip]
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
  --no-skip             Write every sector, also those the flash already holds
                        (by default they are found by MD5 and skipped)
  --no-plan             Send every run in address order with its data, 0xFF
                        included (by default 0xFF sectors are only erased and
                        the runs ordered so the flash works while data comes)
)HELP";

// Builds the actions in the order the help lists them, with the <address> <filename> pairs first.
// The three flash settings come from flash_settings_options with write_flash's size list, detect
// included.
std::vector<Action> write_flash_arguments(const EnvironmentLookup& env) {
    std::vector<Action> arguments = {flash_pairs({}, "addr_filename"),
                                     flag_option({"--erase-all", "-e"}, "erase_all")};
    for (Action& option : flash_settings_options(env)) {
        arguments.push_back(std::move(option));
    }
    // The loop variable is taken by value because an initializer list's elements are const. Each
    // Action is therefore copied out, and the std::move below moves that copy. The trailing 0
    // given to --compress and --no-compress is the same for both, matching the usage's [--compress
    // | --no-compress].
    for (Action option :
         {spi_connection_option(), flag_option({"--no-progress", "-p"}, "no_progress"),
          flag_option({"--verify"}, "verify"), flag_option({"--encrypt"}, "encrypt"),
          flash_pairs({"--encrypt-files"}, "encrypt_files"),
          flag_option({"--ignore-flash-encryption-efuse-setting"},
                      "ignore_flash_encryption_efuse_setting"),
          flag_option({"--force"}, "force"), flag_option({"--compress", "-z"}, "compress", 0),
          flag_option({"--no-compress", "-u"}, "no_compress", 0),
          flag_option({"--no-skip"}, "no_skip"), flag_option({"--no-plan"}, "no_plan")}) {
        arguments.push_back(std::move(option));
    }
    return arguments;
}

CommandEntry write_flash_command() {
    return {.name = "write_flash",
            .help = write_flash_help,
            .arguments = write_flash_arguments,
            .read_options =
                [](const Namespace& ns, ParsedArguments& parsed) {
                    // parsed.connect.no_stub is read here, so the default for compression depends
                    // on the connection options already being in `parsed` when this read_options
                    // runs.
                    parsed.write = write_flash_options(ns, parsed.connect.no_stub);
                },
            .run =
                [](const CommandCall& call) {
                    // The images, flash settings and the skip, plan, verify and force choices
                    // travel together in call.arguments.write.
                    write_flash(call.arguments.connect, call.arguments.write, call.progress,
                                call.out);
                }};
}

// verify_flash

constexpr const char* verify_flash_help =
    R"HELP(usage: esptool verify_flash [-h] [--diff {no,yes}]
                            [--flash_freq {keep,80m,60m,48m,40m,30m,26m,24m,20m,16m,15m,12m}]
                            [--flash_mode {keep,qio,qout,dio,dout}]
                            [--flash_size {detect,keep,256KB,512KB,1MB,2MB,2MB-c1,4MB,4MB-c1,8MB,16MB,32MB,64MB,128MB}]
                            [--spi-connection SPI_CONNECTION]
                            <address> <filename> [<address> <filename> ...]

positional arguments:
  <address> <filename>  Address and binary file to verify there, separated by
                        space

options:
  -h, --help            show this help message and exit
  --diff {no,yes}, -d {no,yes}
                        Show differences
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
)HELP";

std::vector<Action> verify_flash_arguments(const EnvironmentLookup& env) {
    // --diff defaults to "no" and allows only "no" or "yes". The pairs come first, as in
    // write_flash.
    std::vector<Action> arguments = {
        flash_pairs({}, "addr_filename"),
        value_option({"--diff", "-d"}, "diff", ValueType::Text, {"no", "yes"}, "no")};
    // The same three flash settings as write_flash, with the same size list, detect included.
    for (Action& option : flash_settings_options(env)) {
        arguments.push_back(std::move(option));
    }
    arguments.push_back(spi_connection_option());
    return arguments;
}

CommandEntry verify_flash_command() {
    return {.name = "verify_flash",
            .help = verify_flash_help,
            .arguments = verify_flash_arguments,
            .read_options =
                [](const Namespace& ns, ParsedArguments& parsed) {
                    // Reuses write_flash's reader, filling parsed.write. Because verify_flash
                    // declares no compress, erase or verify flags, those fields come out false,
                    // except compress, which follows no_stub.
                    parsed.write = write_flash_options(ns, parsed.connect.no_stub);
                    // Tested after write_flash_options, so a bad address or flash setting is
                    // reported before the --diff refusal.
                    if (value_or(ns, "diff", "no") == "yes") {
                        throw FatalError(
                            "verify_flash --diff yes is not supported by this engine: showing "
                            "the differing bytes needs reading the flash, which the ROM loader "
                            "cannot do.");
                    }
                },
            .run =
                [](const CommandCall& call) {
                    // verify_flash receives the same WriteFlashOptions structure that write_flash
                    // does.
                    verify_flash(call.arguments.connect, call.arguments.write, call.progress,
                                 call.out);
                }};
}

// read_flash

constexpr const char* read_flash_help =
    R"HELP(usage: esptool read_flash [-h] [--spi-connection SPI_CONNECTION] [--no-progress]
                          address size filename

positional arguments:
  address               Start address
  size                  Size of region to dump. Use `ALL` to read to the end
                        of flash.
  filename              Name of binary dump

options:
  -h, --help            show this help message and exit
  --spi-connection SPI_CONNECTION, -sc SPI_CONNECTION
                        Override default SPI Flash connection. Value can be
                        SPI, HSPI or a comma-separated list of 5 I/O numbers
                        to use for SPI flash (CLK,Q,D,HD,CS). Not supported
                        with ESP8266.
  --no-progress, -p     Suppress progress output
)HELP";

ReadFlashOptions read_flash_options(const Namespace& ns) {
    // Unlike erase_region, both the address and any later check go through this lambda. A value
    // past 0xFFFFFFFF is refused as "read_flash: address is out of range." with
    // ErrorCategory::bad_input.
    const auto number = [&](const char* name) {
        // std::stoll reads the stored text as decimal. "0" is used if the name is missing from the
        // namespace.
        const std::int64_t value = std::stoll(value_or(ns, name, "0"));
        if (value < 0 || value > static_cast<std::int64_t>(UINT32_MAX)) {
            throw FatalError(std::string("read_flash: ") + name + " is out of range.",
                             ErrorCategory::bad_input);
        }
        return static_cast<std::uint32_t>(value);
    };
    ReadFlashOptions options;
    options.address = number("address");
    // The path is stored before the size is looked at, so it is set in both the ALL case and the
    // numeric case.
    options.path = value_or(ns, "filename", "");
    const std::string size = value_or(ns, "size", "");
    // Exact text ALL only. Size then stays as ReadFlashOptions default-constructs it, and the
    // existing comment's "to the end" applies.
    if (size == "ALL") {
        return options;  // to the end of the flash
    }
    const auto bytes = parse_python_int(size, true);
    // Range only: a size of 0 passes here. The refusal carries ErrorCategory::bad_input, while the
    // same error in erase_region passes no category.
    if (!bytes || *bytes < 0 || *bytes > static_cast<std::int64_t>(UINT32_MAX)) {
        throw FatalError(
            "Size of region to read must be a number or ALL, not " + python_repr(size) + ".",
            ErrorCategory::bad_input);
    }
    options.size = static_cast<std::uint32_t>(*bytes);
    return options;
}

CommandEntry read_flash_command() {
    return {
        .name = "read_flash",
        .help = read_flash_help,
        .arguments = [](const EnvironmentLookup&) -> std::vector<Action> {
            // Three positionals in usage order: address as AutoInt, then size and filename as
            // text. The --no-progress flag is declared here, but read_options does not read it.
            return {spi_connection_option(), flag_option({"--no-progress", "-p"}, "no_progress"),
                    value_option({}, "address", ValueType::AutoInt), value_option({}, "size"),
                    value_option({}, "filename")};
        },
        .read_options = [](const Namespace& ns,
                           ParsedArguments& parsed) { parsed.read = read_flash_options(ns); },
        .run =
            [](const CommandCall& call) {
                read_flash(call.arguments.connect, call.arguments.read, call.progress, call.out);
            }};
}

// monitor: ours, not esptool's; argparse's layout all the same.

constexpr const char* monitor_help =
    R"HELP(usage: esptool monitor [-h] [--reset] [--elf ELF]

Show what the board sends, as it arrives, at --baud (115200 unless given),
until stopped (Ctrl+C or SIGTERM, status 0) or the port is gone for good. A
USB board that enumerates again after a reset is followed.

options:
  -h, --help  show this help message and exit
  --reset     Restart the board first (a hard reset through RTS), so its boot
              messages are seen
  --elf ELF   The firmware's ELF file: each code address of a crash report is
              followed by a line with its function, file and line
)HELP";

CommandEntry monitor_command() {
    return {.name = "monitor",
            .help = monitor_help,
            .arguments = [](const EnvironmentLookup&) -> std::vector<Action> {
                // --reset is a flag with dest "reset". --elf takes one value with dest "elf".
                return {flag_option({"--reset"}, "reset"), value_option({"--elf"}, "elf")};
            },
            .read_options =
                [](const Namespace& ns, ParsedArguments& parsed) {
                    // An absent --elf leaves elf as the empty string.
                    parsed.monitor.reset = ns.flags.contains("reset");
                    parsed.monitor.elf = value_or(ns, "elf", "");
                },
            .run =
                [](const CommandCall& call) {
                    // `stop` lives across the whole monitor call. The lambda does not capture it:
                    // it asks StopSignals::requested() each time monitor calls it.
                    const StopSignals stop;
                    monitor(call.arguments.connect, call.arguments.monitor, call.out,
                            [] { return StopSignals::requested(); });
                }};
}

// merge_bin

constexpr const char* merge_bin_help =
    R"HELP(usage: esptool merge_bin [-h] --output OUTPUT [--format {raw,uf2,hex}]
                         [--chunk-size CHUNK_SIZE] [--md5-disable]
                         [--flash_freq {keep,80m,60m,48m,40m,30m,26m,24m,20m,16m,15m,12m}]
                         [--flash_mode {keep,qio,qout,dio,dout}]
                         [--flash_size {keep,256KB,512KB,1MB,2MB,2MB-c1,4MB,4MB-c1,8MB,16MB,32MB,64MB,128MB}]
                         [--spi-connection SPI_CONNECTION]
                         [--target-offset TARGET_OFFSET]
                         [--fill-flash-size {256KB,512KB,1MB,2MB,4MB,8MB,16MB,32MB,64MB,128MB}]
                         <address> <filename> [<address> <filename> ...]

positional arguments:
  <address> <filename>  Address followed by binary filename, separated by
                        space

options:
  -h, --help            show this help message and exit
  --output OUTPUT, -o OUTPUT
                        Output filename
  --format {raw,uf2,hex}, -f {raw,uf2,hex}
                        Format of the output file
  --flash_freq {keep,80m,60m,48m,40m,30m,26m,24m,20m,16m,15m,12m}, -ff {keep,80m,60m,48m,40m,30m,26m,24m,20m,16m,15m,12m}
                        SPI Flash frequency
  --flash_mode {keep,qio,qout,dio,dout}, -fm {keep,qio,qout,dio,dout}
                        SPI Flash mode
  --flash_size {keep,256KB,512KB,1MB,2MB,2MB-c1,4MB,4MB-c1,8MB,16MB,32MB,64MB,128MB}, -fs {keep,256KB,512KB,1MB,2MB,2MB-c1,4MB,4MB-c1,8MB,16MB,32MB,64MB,128MB}
                        SPI Flash size in MegaBytes (1MB, 2MB, 4MB, 8MB, 16MB,
                        32MB, 64MB, 128MB) plus ESP8266-only (256KB, 512KB,
                        2MB-c1, 4MB-c1)
  --spi-connection SPI_CONNECTION, -sc SPI_CONNECTION
                        Override default SPI Flash connection. Value can be
                        SPI, HSPI or a comma-separated list of 5 I/O numbers
                        to use for SPI flash (CLK,Q,D,HD,CS). Not supported
                        with ESP8266.

UF2 format:
  --chunk-size CHUNK_SIZE
                        Specify the used data part of the 512 byte UF2 block.
                        A common value is 256. By default the largest possible
                        value will be used.
  --md5-disable         Disable MD5 checksum in UF2 output

RAW format:
  --target-offset TARGET_OFFSET, -t TARGET_OFFSET
                        Target offset where the output file will be flashed
  --fill-flash-size {256KB,512KB,1MB,2MB,4MB,8MB,16MB,32MB,64MB,128MB}
                        If set, the final binary file will be padded with FF
                        bytes up to this flash size.
)HELP";

// write_flash's size list without "detect", written out in the order of the merge_bin usage line.
const std::vector<std::string> merge_flash_size_choices = {
    "keep",   "256KB", "512KB", "1MB",  "2MB",  "2MB-c1", "4MB",
    "4MB-c1", "8MB",   "16MB",  "32MB", "64MB", "128MB"};
// Unlike the --flash_size lists, this one has neither "keep" nor the -c1 entries.
const std::vector<std::string> fill_flash_size_choices = {
    "256KB", "512KB", "1MB", "2MB", "4MB", "8MB", "16MB", "32MB", "64MB", "128MB"};

std::vector<Action> merge_bin_arguments(const EnvironmentLookup& env) {
    // A value option is built first and then marked required, before being moved in as the first
    // action.
    Action output = value_option({"--output", "-o"}, "output");
    output.required = true;
    std::vector<Action> arguments = {
        std::move(output),
        value_option({"--format", "-f"}, "format", ValueType::Text, {"raw", "uf2", "hex"}, "raw"),
        value_option({"--chunk-size"}, "chunk_size", ValueType::AutoInt),
        flag_option({"--md5-disable"}, "md5_disable")};
    // flash_settings_options receives merge_bin's own size list, so "detect" is not accepted for
    // merge_bin.
    for (Action& option : flash_settings_options(env, merge_flash_size_choices)) {
        arguments.push_back(std::move(option));
    }
    // Copies out of the const initializer list, as in write_flash_arguments. --target-offset
    // defaults to "0". --fill-flash-size has no default, so it enters the namespace only when
    // given. The pairs are listed last here.
    for (Action option :
         {spi_connection_option(),
          value_option({"--target-offset", "-t"}, "target_offset", ValueType::AutoInt, {}, "0"),
          value_option({"--fill-flash-size"}, "fill_flash_size", ValueType::Text,
                       fill_flash_size_choices),
          flash_pairs({}, "addr_filename")}) {
        arguments.push_back(std::move(option));
    }
    return arguments;
}

MergeBinOptions merge_bin_options(const Namespace& ns) {
    MergeBinOptions options;
    // "chip" is not among merge_bin's own actions, and "auto" is used when the namespace lacks it.
    // require_choice checks it against chip_choices and names ESPTOOL_CHIP in its message.
    options.chip = value_or(ns, "chip", "auto");
    require_choice("--chip", "ESPTOOL_CHIP", options.chip, chip_choices);
    options.output = value_or(ns, "output", "");
    options.format = value_or(ns, "format", "raw");
    // Same reader as write_flash, but checked against merge_bin's list without "detect".
    options.flash = flash_settings_read(ns, merge_flash_size_choices);
    // Parsed as decimal by std::stoll and limited to 0 through 0xFFFFFFFF by flash_address, with
    // "Target offset" in the refusal.
    options.target_offset =
        flash_address(std::stoll(value_or(ns, "target_offset", "0")), "Target offset");
    // Stored only when given, so no fill size stays distinct from any listed size.
    if (ns.values.contains("fill_flash_size")) {
        options.fill_flash_size = ns.values.at("fill_flash_size");
    }
    options.images = flash_images(ns);
    return options;
}

// The engine's row for a chip named by the commands that need no board.
const ChipInfo& supported_chip(const std::string& key) {
    // Looks the key up with chip_by_key. An unknown key is refused with the list from
    // supported_chip_keys(), joined with ", ", and ErrorCategory::bad_input.
    const ChipInfo* chip = chip_by_key(key);
    if (chip == nullptr) {
        throw FatalError("Chip " + key + " is not supported by this engine. Supported chips: " +
                             join(supported_chip_keys(), ", ") + ".",
                         ErrorCategory::bad_input);
    }
    return *chip;
}

// esptool needs the chip named for merge_bin, to know where its bootloader goes.
const ChipInfo& merge_bin_chip(const std::string& key) {
    // merge_bin takes no default chip. "auto" is refused, and the message lists chip_choices from
    // its second entry onward.
    if (key == "auto") {
        const std::vector<std::string> chips(chip_choices.begin() + 1, chip_choices.end());
        throw FatalError("Please specify the chip argument (choose from " + join(chips, ", ") + ")",
                         ErrorCategory::bad_input);
    }
    return supported_chip(key);
}

CommandEntry merge_bin_command() {
    return {.name = "merge_bin",
            .help = merge_bin_help,
            .arguments = merge_bin_arguments,
            .connects = false,
            .read_options = [](const Namespace& ns,
                               ParsedArguments& parsed) { parsed.merge = merge_bin_options(ns); },
            .run =
                [](const CommandCall& call) {
                    // The banner is written before merge_bin_chip runs, so a refusal for a missing
                    // or unsupported chip still comes after the banner line.
                    call.out << banner_line << std::endl;
                    const MergeBinOptions& merge = call.arguments.merge;
                    merge_bin(merge_bin_chip(merge.chip), merge, call.out);
                }};
}

// elf2image

constexpr const char* elf2image_help =
    R"HELP(usage: esptool elf2image [-h] [--output OUTPUT] [--version {1,2,3}]
                         [--min-rev-full {0, ... 65535}]
                         [--max-rev-full {0, ... 65535}] [--secure-pad]
                         [--secure-pad-v2]
                         [--elf-sha256-offset ELF_SHA256_OFFSET]
                         [--dont-append-digest] [--use_segments]
                         [--flash-mmu-page-size {64KB,32KB,16KB,8KB}]
                         [--pad-to-size PAD_TO_SIZE] [--ram-only-header]
                         [--flash_freq {80m,60m,48m,40m,30m,26m,24m,20m,16m,15m,12m}]
                         [--flash_mode {qio,qout,dio,dout}]
                         [--flash_size {256KB,512KB,1MB,2MB,2MB-c1,4MB,4MB-c1,8MB,16MB,32MB,64MB,128MB}]
                         [--spi-connection SPI_CONNECTION]
                         input

positional arguments:
  input                 Input ELF file

options:
  -h, --help            show this help message and exit
  --output OUTPUT, -o OUTPUT
                        Output filename prefix (for version 1 image), or
                        filename (for version 2 single image)
  --version {1,2,3}, -e {1,2,3}
                        Output image version
  --min-rev-full {0, ... 65535}
                        Minimal chip revision (in format: major * 100 +
                        minor)
  --max-rev-full {0, ... 65535}
                        Maximal chip revision (in format: major * 100 +
                        minor)
  --secure-pad          Pad image so once signed it will end on a 64KB
                        boundary. For Secure Boot v1 images only.
  --secure-pad-v2       Pad image to 64KB, so once signed its signature
                        sector will start at the next 64K block. For Secure
                        Boot v2 images only.
  --elf-sha256-offset ELF_SHA256_OFFSET
                        If set, insert SHA256 hash (32 bytes) of the input ELF
                        file at specified offset in the binary.
  --dont-append-digest  Don't append a SHA256 digest of the entire image after
                        the checksum. This argument is not supported and
                        ignored for ESP8266.
  --use_segments        If set, ELF segments will be used instead of ELF
                        sections to generate the image.
  --flash-mmu-page-size {64KB,32KB,16KB,8KB}
                        Change flash MMU page size.
  --pad-to-size PAD_TO_SIZE
                        The block size with which the final binary image
                        after padding must be aligned to. Value 0xFF is used
                        for padding, similar to erase_flash
  --ram-only-header     Order segments of the output so IRAM and DRAM are
                        placed at the beginning and force the main header
                        segment number to RAM segments quantity. This will
                        make the other segments invisible to the ROM loader.
                        Use this argument with care because the ROM loader
                        will load only the RAM segments although the other
                        segments being present in the output.
  --flash_freq {80m,60m,48m,40m,30m,26m,24m,20m,16m,15m,12m}, -ff {80m,60m,48m,40m,30m,26m,24m,20m,16m,15m,12m}
                        SPI Flash frequency
  --flash_mode {qio,qout,dio,dout}, -fm {qio,qout,dio,dout}
                        SPI Flash mode
  --flash_size {256KB,512KB,1MB,2MB,2MB-c1,4MB,4MB-c1,8MB,16MB,32MB,64MB,128MB}, -fs {256KB,512KB,1MB,2MB,2MB-c1,4MB,4MB-c1,8MB,16MB,32MB,64MB,128MB}
                        SPI Flash size in MegaBytes (1MB, 2MB, 4MB, 8MB, 16MB,
                        32MB, 64MB, 128MB) plus ESP8266-only (256KB, 512KB,
                        2MB-c1, 4MB-c1)
  --spi-connection SPI_CONNECTION, -sc SPI_CONNECTION
                        Override default SPI Flash connection. Value can be
                        SPI, HSPI or a comma-separated list of 5 I/O numbers
                        to use for SPI flash (CLK,Q,D,HD,CS). Not supported
                        with ESP8266.
)HELP";

// write_flash's choices without "keep" and "detect" (function-local: the
// lists live in another file, initialised in an order of their own).
const std::vector<std::string>& image_flash_freq_choices() {
    // Drops the first entry of write_flash's frequency list, so the elf2image usage's list starts
    // at 80m.
    static const std::vector<std::string> choices(flash_freq_choices.begin() + 1,
                                                  flash_freq_choices.end());
    return choices;
}
const std::vector<std::string>& image_flash_mode_choices() {
    // Drops the first entry of the mode list, matching the elf2image usage's {qio,qout,dio,dout}.
    static const std::vector<std::string> choices(flash_mode_choices.begin() + 1,
                                                  flash_mode_choices.end());
    return choices;
}
const std::vector<std::string>& image_flash_size_choices() {
    // Drops two entries. The write_flash usage list begins detect,keep, while the elf2image list
    // begins 256KB.
    static const std::vector<std::string> choices(flash_size_choices.begin() + 2,
                                                  flash_size_choices.end());
    return choices;
}

std::vector<Action> elf2image_arguments(const EnvironmentLookup& env) {
    // "input" is the only positional. Besides the options in the help, --min-rev/-r is declared,
    // as Int with default "0". --pad-to-size stays text.
    return {value_option({}, "input"),
            value_option({"--output", "-o"}, "output"),
            value_option({"--version", "-e"}, "version", ValueType::Text, {"1", "2", "3"}, "1"),
            value_option({"--min-rev", "-r"}, "min_rev", ValueType::Int, {}, "0"),
            value_option({"--min-rev-full"}, "min_rev_full", ValueType::Int, {}, "0"),
            value_option({"--max-rev-full"}, "max_rev_full", ValueType::Int, {}, "65535"),
            flag_option({"--secure-pad"}, "secure_pad"),
            flag_option({"--secure-pad-v2"}, "secure_pad_v2"),
            value_option({"--elf-sha256-offset"}, "elf_sha256_offset", ValueType::AutoInt),
            flag_option({"--dont-append-digest"}, "dont_append_digest"),
            flag_option({"--use_segments"}, "use_segments"),
            value_option({"--flash-mmu-page-size"}, "flash_mmu_page_size", ValueType::Text,
                         {"64KB", "32KB", "16KB", "8KB"}),
            value_option({"--pad-to-size"}, "pad_to_size"),
            flag_option({"--ram-only-header"}, "ram_only_header"),
            value_option({"--flash_freq", "-ff"}, "flash_freq", ValueType::Text,
                         image_flash_freq_choices(), env_or(env, "ESPTOOL_FF", std::nullopt)),
            value_option({"--flash_mode", "-fm"}, "flash_mode", ValueType::Text,
                         image_flash_mode_choices(), env_or(env, "ESPTOOL_FM", "qio")),
            value_option({"--flash_size", "-fs"}, "flash_size", ValueType::Text,
                         image_flash_size_choices(), env_or(env, "ESPTOOL_FS", "1MB")),
            spi_connection_option()};
}

// A revision field of the image's extended header.
int revision_option(const Namespace& ns, const std::string& dest, const std::string& option,
                    int fallback, int limit) {
    // The text is the namespace's value, or the fallback written as a decimal. The second argument
    // to parse_python_int is false here, where the size readers pass true. Example: --max-rev-full
    // 70000 exceeds 0xFFFF and is refused as "must be a number from 0 to 65535, not " plus
    // python_repr of the text.
    const std::string text = value_or(ns, dest, std::to_string(fallback));
    const std::optional<std::int64_t> value = parse_python_int(text, false);
    if (!value || *value < 0 || *value > limit) {
        throw FatalError(option + " must be a number from 0 to " + std::to_string(limit) +
                             ", not " + python_repr(text) + ".",
                         ErrorCategory::bad_input);
    }
    return static_cast<int>(*value);
}

Elf2ImageOptions elf2image_options(const Namespace& ns) {
    Elf2ImageOptions options;
    options.input = value_or(ns, "input", "");
    // Only a given --output is stored, so an absent one stays distinct from an empty name.
    if (ns.values.contains("output")) {
        options.output = ns.values.at("output");
    }
    // std::stoi cannot fail here on a value that came through the parser, whose choices for
    // --version are only "1", "2" and "3".
    options.version = std::stoi(value_or(ns, "version", "1"));
    // --min-rev is capped at 0xFF (255), and the two full revisions at 0xFFFF (65535).
    // --max-rev-full falls back to 65535 when absent.
    options.min_rev = revision_option(ns, "min_rev", "--min-rev", 0, 0xFF);
    options.min_rev_full = revision_option(ns, "min_rev_full", "--min-rev-full", 0, 0xFFFF);
    options.max_rev_full = revision_option(ns, "max_rev_full", "--max-rev-full", 0xFFFF, 0xFFFF);
    options.secure_pad = ns.flags.contains("secure_pad");
    options.secure_pad_v2 = ns.flags.contains("secure_pad_v2");
    if (ns.values.contains("elf_sha256_offset")) {
        // Parsed as decimal with std::stoll and refused outside 0 through 0xFFFFFFFF with
        // ErrorCategory::bad_input.
        const std::int64_t offset = std::stoll(ns.values.at("elf_sha256_offset"));
        if (offset < 0 || offset > static_cast<std::int64_t>(UINT32_MAX)) {
            throw FatalError(
                "--elf-sha256-offset 0x" + python_hex(offset) + " is outside the 32-bit image.",
                ErrorCategory::bad_input);
        }
        options.elf_sha256_offset = static_cast<std::uint32_t>(offset);
    }
    // The digest is appended unless --dont-append-digest is given.
    options.append_digest = !ns.flags.contains("dont_append_digest");
    options.use_segments = ns.flags.contains("use_segments");
    if (ns.values.contains("flash_mmu_page_size")) {
        // std::stoul stops at the first non-digit, so "64KB" reads as 64 and becomes 65536 bytes,
        // and "8KB" becomes 8192.
        options.mmu_page_size =
            static_cast<std::uint32_t>(std::stoul(ns.values.at("flash_mmu_page_size"))) * 1024;
    }
    if (ns.values.contains("pad_to_size")) {
        // Kept as text. This function does not turn it into a number.
        options.pad_to_size = ns.values.at("pad_to_size");
    }
    options.ram_only_header = ns.flags.contains("ram_only_header");
    // Set only when --flash_freq or ESPTOOL_FF supplied a value, and then checked against the list
    // without "keep".
    if (ns.values.contains("flash_freq")) {
        options.flash_freq = ns.values.at("flash_freq");
        require_choice("--flash_freq", "ESPTOOL_FF", *options.flash_freq,
                       image_flash_freq_choices());
    }
    // Mode and size fall back to "qio" and "1MB" and are checked against lists without "keep" or
    // "detect", with the environment variable named in any refusal.
    options.flash_mode = value_or(ns, "flash_mode", "qio");
    require_choice("--flash_mode", "ESPTOOL_FM", options.flash_mode, image_flash_mode_choices());
    options.flash_size = value_or(ns, "flash_size", "1MB");
    require_choice("--flash_size", "ESPTOOL_FS", options.flash_size, image_flash_size_choices());
    return options;
}

// The chip an image command works for; `automatic`: what --chip auto means.
const ChipInfo& image_chip(const std::string& key, const char* automatic) {
    // "auto" is replaced by `automatic` before the lookup. Any other key, including an unsupported
    // one, goes to supported_chip unchanged and may throw there.
    return supported_chip(key == "auto" ? automatic : key);
}

CommandEntry elf2image_command() {
    return {.name = "elf2image",
            .help = elf2image_help,
            .arguments = elf2image_arguments,
            .connects = false,
            .read_options =
                [](const Namespace& ns, ParsedArguments& parsed) {
                    // elf2image_options fills everything but the chip, which is set afterwards
                    // from the namespace, with "auto" when absent.
                    parsed.elf2image = elf2image_options(ns);
                    parsed.elf2image.chip = value_or(ns, "chip", "auto");
                },
            .run =
                [](const CommandCall& call) {
                    // The banner comes first. With --chip auto, the chip looked up is "esp8266",
                    // as the next comment says.
                    call.out << banner_line << std::endl;
                    // esptool takes an ELF with no --chip for the ESP8266's.
                    elf2image(image_chip(call.arguments.elf2image.chip, "esp8266"),
                              call.arguments.elf2image, call.out);
                }};
}

// get_security_info

constexpr const char* get_security_info_help =
    R"HELP(usage: esptool get_security_info [-h]

options:
  -h, --help  show this help message and exit
)HELP";

CommandEntry get_security_info_command() {
    return {.name = "get_security_info",
            .help = get_security_info_help,
            .run = [](const CommandCall& call) {
                get_security_info(call.arguments.connect, call.out);
            }};
}

// image_info

constexpr const char* image_info_help =
    R"HELP(usage: esptool image_info [-h] [--version {1,2}] filename

positional arguments:
  filename              Image file to parse

options:
  -h, --help            show this help message and exit
  --version {1,2}, -v {1,2}
                        Output format version (1 - legacy, 2 - extended)
)HELP";

CommandEntry image_info_command() {
    return {
        .name = "image_info",
        .help = image_info_help,
        .arguments = [](const EnvironmentLookup&) -> std::vector<Action> {
            // "filename" is the positional. --version/-v allows "1" or "2" and defaults to "1".
            return {value_option({}, "filename"),
                    value_option({"--version", "-v"}, "version", ValueType::Text, {"1", "2"}, "1")};
        },
        .connects = false,
        .read_options =
            [](const Namespace& ns, ParsedArguments& parsed) {
                parsed.image_info.path = value_or(ns, "filename", "");
                // Any value other than "2" gives version 1.
                parsed.image_info.version = value_or(ns, "version", "1") == "2" ? 2 : 1;
                // The chip key is stored as given, "auto" included. The run decides what it means.
                parsed.image_info.chip = value_or(ns, "chip", "auto");
            },
        .run =
            [](const CommandCall& call) {
                call.out << banner_line << std::endl;
                const std::string& key = call.arguments.image_info.chip;
                // The title is the key upper-cased character by character, for example "esp32s3"
                // becomes "ESP32S3" and "auto" becomes "AUTO". The unsigned char parameter keeps
                // std::toupper's argument in its valid range.
                std::string title = key;
                std::transform(title.begin(), title.end(), title.begin(),
                               [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
                // With "auto", no chip row is looked up and image_info gets nullptr. Any other key
                // is passed through image_chip, where an unsupported one throws before image_info
                // runs. The "auto" argument there is never used, since the key is not "auto" on
                // that branch.
                image_info(key == "auto" ? nullptr : &image_chip(key, "auto"), title,
                           call.arguments.image_info, call.out);
            }};
}

}  // namespace

const CommandTable& bundled_commands() {
    // A function-local static, so the table is built on the first call and shared afterwards. The
    // entry order is the order find_command scans.
    static const CommandTable commands = {
        version_command(),     chip_id_command(),          read_mac_command(),
        flash_id_command(),    erase_flash_command(),      erase_region_command(),
        write_flash_command(), verify_flash_command(),     read_flash_command(),
        merge_bin_command(),   monitor_command(),          elf2image_command(),
        image_info_command(),  get_security_info_command()};
    return commands;
}

// A linear scan comparing whole names. The first entry with an equal name wins, and nullptr comes
// back when none matches, which print_version_line_and_help tests before running the version
// command.
const CommandEntry* find_command(const CommandTable& commands, std::string_view name) {
    for (const CommandEntry& command : commands) {
        if (command.name == name) {
            return &command;
        }
    }
    return nullptr;
}

}  // namespace esptool
