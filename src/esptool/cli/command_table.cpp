// The engine's commands, each declared once: its name, its grammar and help
// as esptool 4.11's argparse declares them (help texts as argparse lays them
// out at 80 columns), how its options are read, and the function that runs
// it. Parsing, the help, the dispatch and the list of supported commands
// follow from this table.
#include "esptool/cli/command_table.h"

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

// --flash_freq, --flash_mode and --flash_size, as write_flash and
// verify_flash both take them.
std::vector<Action> flash_settings_options(const EnvironmentLookup& env) {
    return {value_option({"--flash_freq", "-ff"}, "flash_freq", ValueType::Text, flash_freq_choices,
                         env_or(env, "ESPTOOL_FF", "keep")),
            value_option({"--flash_mode", "-fm"}, "flash_mode", ValueType::Text, flash_mode_choices,
                         env_or(env, "ESPTOOL_FM", "keep")),
            value_option({"--flash_size", "-fs"}, "flash_size", ValueType::Text, flash_size_choices,
                         env_or(env, "ESPTOOL_FS", "keep"))};
}

// --flash_freq, --flash_mode and --flash_size as read: `size_choices` are
// the command's (merge_bin has no "detect").
FlashSettings flash_settings_read(const Namespace& ns,
                                  const std::vector<std::string>& size_choices) {
    FlashSettings flash;
    const std::string frequency = value_or(ns, "flash_freq", "keep");
    const std::string mode = value_or(ns, "flash_mode", "keep");
    const std::string size = value_or(ns, "flash_size", "keep");
    require_choice("--flash_freq", "ESPTOOL_FF", frequency, flash_freq_choices);
    require_choice("--flash_mode", "ESPTOOL_FM", mode, flash_mode_choices);
    require_choice("--flash_size", "ESPTOOL_FS", size, size_choices);
    if (frequency != "keep") {
        flash.frequency = frequency;
    }
    flash.mode = *flash_mode_named(mode);
    flash.size = FlashSizeChoice::parse(size);
    return flash;
}

// The <address> <filename> pairs, within the 32-bit address space.
std::vector<FlashImage> flash_images(const Namespace& ns) {
    std::vector<FlashImage> images;
    // Negative addresses never get here: they fail the overlap check.
    for (const auto& image : ns.images) {
        if (image.address > static_cast<std::int64_t>(UINT32_MAX)) {
            throw FatalError("Address 0x" + python_hex(image.address) + " of " + image.path +
                             " is outside the 32-bit flash address space.");
        }
        images.push_back({static_cast<std::uint32_t>(image.address), image.path});
    }
    return images;
}

// The images and flash settings of write_flash and verify_flash.
WriteFlashOptions write_flash_options(const Namespace& ns, bool no_stub) {
    if (ns.flags.contains("encrypt") || ns.flags.contains("encrypt_files")) {
        throw FatalError(
            "Flash encryption (--encrypt, --encrypt-files) is not supported by this engine.");
    }
    WriteFlashOptions options;
    options.flash = flash_settings_read(ns, flash_size_choices);
    options.erase_all = ns.flags.contains("erase_all");
    options.no_skip = ns.flags.contains("no_skip");
    options.verify = ns.flags.contains("verify");
    options.force = ns.flags.contains("force");
    if (ns.flags.contains("compress")) {
        options.compress = true;
    } else if (ns.flags.contains("no_compress")) {
        options.compress = false;
    } else {
        options.compress = !no_stub;
    }
    options.images = flash_images(ns);
    return options;
}

// version

constexpr const char* version_help =
    R"HELP(usage: esptool version [-h]

options:
  -h, --help  show this help message and exit
)HELP";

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
                return {flag_option({"--force"}, "force"), spi_connection_option()};
            },
            .read_options =
                [](const Namespace& ns, ParsedArguments& parsed) {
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

EraseRegionOptions erase_region_options(const Namespace& ns) {
    EraseRegionOptions options;
    options.force = ns.flags.contains("force");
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

CommandEntry erase_region_command() {
    return {
        .name = "erase_region",
        .help = erase_region_help,
        .arguments = [](const EnvironmentLookup&) -> std::vector<Action> {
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
)HELP";

std::vector<Action> write_flash_arguments(const EnvironmentLookup& env) {
    std::vector<Action> arguments = {flash_pairs({}, "addr_filename"),
                                     flag_option({"--erase-all", "-e"}, "erase_all")};
    for (Action& option : flash_settings_options(env)) {
        arguments.push_back(std::move(option));
    }
    for (Action option :
         {spi_connection_option(), flag_option({"--no-progress", "-p"}, "no_progress"),
          flag_option({"--verify"}, "verify"), flag_option({"--encrypt"}, "encrypt"),
          flash_pairs({"--encrypt-files"}, "encrypt_files"),
          flag_option({"--ignore-flash-encryption-efuse-setting"},
                      "ignore_flash_encryption_efuse_setting"),
          flag_option({"--force"}, "force"), flag_option({"--compress", "-z"}, "compress", 0),
          flag_option({"--no-compress", "-u"}, "no_compress", 0),
          flag_option({"--no-skip"}, "no_skip")}) {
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
                    parsed.write = write_flash_options(ns, parsed.connect.no_stub);
                },
            .run =
                [](const CommandCall& call) {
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
    std::vector<Action> arguments = {
        flash_pairs({}, "addr_filename"),
        value_option({"--diff", "-d"}, "diff", ValueType::Text, {"no", "yes"}, "no")};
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
                    parsed.write = write_flash_options(ns, parsed.connect.no_stub);
                    if (value_or(ns, "diff", "no") == "yes") {
                        throw FatalError(
                            "verify_flash --diff yes is not supported by this engine: showing "
                            "the differing bytes needs reading the flash, which the ROM loader "
                            "cannot do.");
                    }
                },
            .run =
                [](const CommandCall& call) {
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
    const auto number = [&](const char* name) {
        const std::int64_t value = std::stoll(value_or(ns, name, "0"));
        if (value < 0 || value > static_cast<std::int64_t>(UINT32_MAX)) {
            throw FatalError(std::string("read_flash: ") + name + " is out of range.",
                             ErrorCategory::bad_input);
        }
        return static_cast<std::uint32_t>(value);
    };
    ReadFlashOptions options;
    options.address = number("address");
    options.path = value_or(ns, "filename", "");
    const std::string size = value_or(ns, "size", "");
    if (size == "ALL") {
        return options;  // to the end of the flash
    }
    const auto bytes = parse_python_int(size, true);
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
    R"HELP(usage: esptool monitor [-h] [--reset]

Show what the board sends, as it arrives, at --baud (115200 unless given),
until stopped (Ctrl+C or SIGTERM, status 0) or the port is gone for good. A
USB board that enumerates again after a reset is followed.

options:
  -h, --help  show this help message and exit
  --reset     Restart the board first (a hard reset through RTS), so its boot
              messages are seen
)HELP";

CommandEntry monitor_command() {
    return {.name = "monitor",
            .help = monitor_help,
            .arguments = [](const EnvironmentLookup&) -> std::vector<Action> {
                return {flag_option({"--reset"}, "reset")};
            },
            .read_options =
                [](const Namespace& ns, ParsedArguments& parsed) {
                    parsed.monitor.reset = ns.flags.contains("reset");
                },
            .run =
                [](const CommandCall& call) {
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

const std::vector<std::string> merge_flash_size_choices = {
    "keep",   "256KB", "512KB", "1MB",  "2MB",  "2MB-c1", "4MB",
    "4MB-c1", "8MB",   "16MB",  "32MB", "64MB", "128MB"};
const std::vector<std::string> fill_flash_size_choices = {
    "256KB", "512KB", "1MB", "2MB", "4MB", "8MB", "16MB", "32MB", "64MB", "128MB"};

std::vector<Action> merge_bin_arguments(const EnvironmentLookup& env) {
    Action output = value_option({"--output", "-o"}, "output");
    output.required = true;
    std::vector<Action> arguments = {
        std::move(output),
        value_option({"--format", "-f"}, "format", ValueType::Text, {"raw", "uf2", "hex"}, "raw"),
        value_option({"--chunk-size"}, "chunk_size", ValueType::AutoInt),
        flag_option({"--md5-disable"}, "md5_disable"),
        value_option({"--flash_freq", "-ff"}, "flash_freq", ValueType::Text, flash_freq_choices,
                     env_or(env, "ESPTOOL_FF", "keep")),
        value_option({"--flash_mode", "-fm"}, "flash_mode", ValueType::Text, flash_mode_choices,
                     env_or(env, "ESPTOOL_FM", "keep")),
        value_option({"--flash_size", "-fs"}, "flash_size", ValueType::Text,
                     merge_flash_size_choices, env_or(env, "ESPTOOL_FS", "keep")),
        spi_connection_option(),
        value_option({"--target-offset", "-t"}, "target_offset", ValueType::AutoInt, {}, "0"),
        value_option({"--fill-flash-size"}, "fill_flash_size", ValueType::Text,
                     fill_flash_size_choices),
        flash_pairs({}, "addr_filename")};
    return arguments;
}

MergeBinOptions merge_bin_options(const Namespace& ns) {
    MergeBinOptions options;
    options.chip = value_or(ns, "chip", "auto");
    require_choice("--chip", "ESPTOOL_CHIP", options.chip, chip_choices);
    options.output = value_or(ns, "output", "");
    options.format = value_or(ns, "format", "raw");
    options.flash = flash_settings_read(ns, merge_flash_size_choices);
    const std::int64_t offset = std::stoll(value_or(ns, "target_offset", "0"));
    if (offset < 0 || offset > static_cast<std::int64_t>(UINT32_MAX)) {
        throw FatalError("Target offset 0x" + python_hex(offset) +
                         " is outside the 32-bit flash address space.");
    }
    options.target_offset = static_cast<std::uint32_t>(offset);
    if (ns.values.contains("fill_flash_size")) {
        options.fill_flash_size = ns.values.at("fill_flash_size");
    }
    options.images = flash_images(ns);
    return options;
}

// esptool needs the chip named for merge_bin, to know where its bootloader goes.
const ChipInfo& merge_bin_chip(const std::string& key) {
    if (key == "auto") {
        const std::vector<std::string> chips(chip_choices.begin() + 1, chip_choices.end());
        throw FatalError("Please specify the chip argument (choose from " + join(chips, ", ") + ")",
                         ErrorCategory::bad_input);
    }
    const ChipInfo* chip = chip_by_key(key);
    if (chip == nullptr) {
        throw FatalError("Chip " + key + " is not supported by this engine. Supported chips: " +
                             join(supported_chip_keys(), ", ") + ".",
                         ErrorCategory::bad_input);
    }
    return *chip;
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
                    call.out << banner_line << std::endl;
                    const MergeBinOptions& merge = call.arguments.merge;
                    merge_bin(merge_bin_chip(merge.chip), merge, call.out);
                }};
}

}  // namespace

const CommandTable& bundled_commands() {
    static const CommandTable commands = {
        version_command(),     chip_id_command(),      read_mac_command(),
        flash_id_command(),    erase_flash_command(),  erase_region_command(),
        write_flash_command(), verify_flash_command(), read_flash_command(),
        merge_bin_command(),   monitor_command()};
    return commands;
}

const CommandEntry* find_command(const CommandTable& commands, std::string_view name) {
    for (const CommandEntry& command : commands) {
        if (command.name == name) {
            return &command;
        }
    }
    return nullptr;
}

}  // namespace esptool
