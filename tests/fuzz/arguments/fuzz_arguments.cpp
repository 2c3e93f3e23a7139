// esptool's command line as a script or a person types it: the words, the
// contents of @files and the ESPTOOL_* variables. Every outcome is a parsed
// request whose choices are all valid, a message (FatalError) or an exit
// with argparse's status; nothing else may escape.

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "esptool/base/errors.h"
#include "esptool/cli/arguments.h"
#include "esptool/cli/esptool_grammar.h"
#include "esptool/loader/chips.h"
#include "fuzz/fuzz_check.h"
#include "fuzz/fuzz_input.h"

namespace {

// Words esptool's grammar knows, so the fuzzer reaches past the first error.
const std::vector<std::string> vocabulary = {
    "--chip",
    "-c",
    "--port",
    "-p",
    "--baud",
    "-b",
    "--before",
    "--after",
    "-a",
    "--connect-attempts",
    "--trace",
    "-t",
    "--no-stub",
    "--stub-version",
    "--port-filter",
    "--override-vddsdio",
    "--spi-connection",
    "-h",
    "--help",
    "--",
    "version",
    "chip_id",
    "read_mac",
    "flash_id",
    "erase_flash",
    "write_flash",
    "read_flash",
    "-z",
    "--compress",
    "-u",
    "--no-compress",
    "--flash_mode",
    "-fm",
    "--flash_freq",
    "-ff",
    "--flash_size",
    "-fs",
    "--erase-all",
    "-e",
    "--verify",
    "--encrypt",
    "--encrypt-files",
    "--no-progress",
    "--force",
    "auto",
    "esp32",
    "esp32s3",
    "esp32-c3",
    "ESP32(C6)",
    "esp8266",
    "esp32p4",
    "default_reset",
    "no_reset_no_sync",
    "usb_reset",
    "hard_reset",
    "soft_reset",
    "no_reset_stub",
    "watchdog_reset",
    "115200",
    "921600",
    "0x10",
    "0",
    "-1",
    "0b101",
    "1_000",
    "1e3",
    "0x0",
    "0x1000",
    "0x8000",
    "0x10000",
    "0xFFFFFFFF",
    "0x100000000",
    "keep",
    "detect",
    "dio",
    "qio",
    "80m",
    "4MB",
    "2MB-c1",
    "/dev/ttyUSB0",
    "vid=0x303a",
    "name=x",
    "SPI",
    "HSPI",
    "12,13,14,15,16",
    "@args0",
    "@args1",
    "@missing",
    "@.",
    "image.bin",
    "empty.bin",
    "missing.bin",
    ".",
    "'quoted word'",
    "\"half",
    "a\\ b",
    "#",
    "verify_flash",
    "erase_region",
    "--no-skip",
    "--diff",
    "ALL",
    "0x4000",
    "0x1001",
};

// The names the fuzzer's environment map draws from. Any name not set there is looked up as
// absent.
const std::vector<std::string> variables = {
    "ESPTOOL_CHIP",         "ESPTOOL_PORT",
    "ESPTOOL_BAUD",         "ESPTOOL_BEFORE",
    "ESPTOOL_AFTER",        "ESPTOOL_FF",
    "ESPTOOL_FM",           "ESPTOOL_FS",
    "ESPTOOL_STUB_VERSION", "ESPTOOL_CONNECT_ATTEMPTS",
};

bool contains(const std::vector<std::string>& list, const std::string& value) {
    return std::find(list.begin(), list.end(), value) != list.end();
}

// The files @words and image words name, in a folder that is the working
// directory while the parser runs.
const QTemporaryDir& work_folder() {
    // Created once, on the first call, and kept for the whole process. It holds image.bin with 100
    // bytes and an empty empty.bin. missing.bin is never created, so that vocabulary word names an
    // absent file.
    static const QTemporaryDir folder = [] {
        QTemporaryDir made;
        FUZZ_CHECK(made.isValid());
        QFile image(made.filePath(QStringLiteral("image.bin")));
        FUZZ_CHECK(image.open(QIODevice::WriteOnly) && image.write(QByteArray(100, '\x5A')) == 100);
        QFile empty(made.filePath(QStringLiteral("empty.bin")));
        FUZZ_CHECK(empty.open(QIODevice::WriteOnly));
        return made;
    }();
    return folder;
}

// libFuzzer names its corpus folders relative to where it was started.
class InWorkFolder {
  public:
    // Changes the current directory for this object's lifetime and restores the previous one when
    // it is destroyed. While it lives, relative names such as "image.bin" and "@args0" resolve
    // inside the work folder.
    InWorkFolder() : previous_(QDir::currentPath()) {
        FUZZ_CHECK(QDir::setCurrent(work_folder().path()));
    }
    ~InWorkFolder() { QDir::setCurrent(previous_); }

  private:
    QString previous_;
};

// The name is relative, so the file lands in the current directory. Truncate makes sure a shorter
// content leaves no tail from the previous run.
void write_file(const char* name, const QByteArray& contents) {
    QFile file(QString::fromLatin1(name));
    FUZZ_CHECK(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    FUZZ_CHECK(file.write(contents) == contents.size());
}

// A byte below 0xE0, which is 224 of the 256 values, picks a vocabulary word by modulo; for
// example 3 gives "-p". The other 32 values take free text from the input.
std::string word(FuzzInput& input) {
    const std::uint8_t choice = input.byte();
    if (choice < 0xE0) {
        return vocabulary[choice % vocabulary.size()];
    }
    return input.short_text();
}

// Argument files hold words and lines of the same vocabulary, or raw text.
QByteArray argument_file(FuzzInput& input) {
    // Raw bytes are returned when the flag is set. Otherwise up to seven words are returned, each
    // followed by a newline or a space.
    if (input.flag()) {
        return input.short_bytes();
    }
    QByteArray text;
    for (std::size_t count = input.byte() % 8; count > 0; --count) {
        text.append(word(input));
        text.append(input.flag() ? '\n' : ' ');
    }
    return text;
}

// Only commands that connect are checked. The chip must be null or the address of a chip_table
// entry itself. Before and after must print as listed choices, and the baud must be positive.
void check_parsed(const esptool::ParsedArguments& parsed) {
    if (parsed.command == nullptr || !parsed.command->connects) {
        return;
    }
    const esptool::ConnectOptions& connect = parsed.connect;
    const auto& chips = esptool::chip_table();
    FUZZ_CHECK(connect.chip == nullptr ||
               std::any_of(chips.begin(), chips.end(),
                           [&](const esptool::ChipInfo& row) { return &row == connect.chip; }));
    FUZZ_CHECK(contains(esptool::before_choices, esptool::option_text(connect.before)));
    FUZZ_CHECK(contains(esptool::after_choices, esptool::option_text(connect.after)));
    FUZZ_CHECK(connect.baud > 0);
    // Only write_flash and verify_flash must also carry valid flash settings and at least one
    // image with a non-empty path.
    if (parsed.command->name != "write_flash" && parsed.command->name != "verify_flash") {
        return;
    }
    const esptool::FlashSettings& flash = parsed.write.flash;
    FUZZ_CHECK(contains(esptool::flash_mode_choices, esptool::option_text(flash.mode)));
    FUZZ_CHECK(!flash.frequency || contains(esptool::flash_freq_choices, *flash.frequency));
    FUZZ_CHECK(contains(esptool::flash_size_choices, flash.size.text()));
    FUZZ_CHECK(!parsed.write.images.empty());
    for (const esptool::FlashImage& image : parsed.write.images) {
        FUZZ_CHECK(!image.path.empty());
    }
}

}  // namespace

// Input bytes are used in a fixed order: the variable count and values, the two argument files,
// then every remaining byte as words. Changing that order changes what existing corpus entries
// decode to.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const InWorkFolder in_work_folder;
    FuzzInput input(data, size);

    std::map<std::string, std::string> environment;
    // Sets up to three variables. A name picked twice keeps its last value.
    for (std::size_t count = input.byte() % 4; count > 0; --count) {
        const std::string& name = variables[input.pick(variables.size())];
        environment[name] = word(input);
    }
    write_file("args0", argument_file(input));
    write_file("args1", argument_file(input));
    std::vector<std::string> args;
    while (!input.empty()) {
        args.push_back(word(input));
    }

    // Answers only from the map, returning nullopt for any name it does not hold.
    const esptool::EnvironmentLookup lookup =
        [&environment](const std::string& name) -> std::optional<std::string> {
        const auto found = environment.find(name);
        if (found == environment.end()) {
            return std::nullopt;
        }
        return found->second;
    };
    std::ostringstream out;
    std::ostringstream err;
    // A normal return must pass check_parsed, and a FatalError must carry a non-empty message. An
    // ExitRequest may only have status 0 or 2, and status 2 requires ": error: " in the error
    // stream.
    try {
        check_parsed(esptool::parse_arguments(args, lookup, out, err));
    } catch (const esptool::FatalError& error) {
        FUZZ_CHECK(error.what()[0] != '\0');
    } catch (const esptool::ExitRequest& exit) {
        FUZZ_CHECK(exit.status() == 0 || exit.status() == 2);
        // An argument error names itself after the usage lines.
        FUZZ_CHECK(exit.status() == 0 || err.str().find(": error: ") != std::string::npos);
    }
    // libFuzzer expects 0. Failures are reported only through FUZZ_CHECK.
    return 0;
}
