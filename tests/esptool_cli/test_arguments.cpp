/*
 * Runs esptool::parse_arguments on word lists, with a map in place of the process environment, and
 * checks what comes back: argparse-style error lines with their usage block, the parsed fields,
 * ESPTOOL_* defaults, @file expansion, help output, and requests the engine refuses with
 * FatalError. parse() turns a return, an ExitRequest or a FatalError into an Outcome that also
 * keeps the out and err text; describe() flattens the parsed result into key=value words, so each
 * row lists only the fields it is about. initTestCase must run first: it fills the temporary
 * directory that %DIR% stands for in words and messages.
 */
#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

#include <map>
#include <sstream>

#include "esptool/base/errors.h"
#include "esptool/cli/arguments.h"
#include "tool/esptool_words.h"

using esptool::ParsedArguments;

namespace {

using Environment = std::map<std::string, std::string>;

// What one parse produced. parse() sets at most one of parsed, exit_status and fatal, and always
// fills out and err, even when parsing threw.
struct Outcome {
    std::optional<ParsedArguments> parsed;  // set when parsing returned
    std::optional<int> exit_status;         // set on ExitRequest
    std::optional<std::string> fatal;       // set on FatalError
    std::string out;
    std::string err;
};

// "none" when no subcommand was given, as with no words at all or with "-p chip_id", where chip_id
// is taken as the port.
std::string command_name(const ParsedArguments& parsed) {
    return parsed.command == nullptr ? "none" : parsed.command->name;
}

// One word per parsed field, so a test names just the fields it is about.
QStringList describe(const ParsedArguments& parsed, const QString& fixture_dir) {
    const auto& c = parsed.connect;
    // The connection fields are listed for every command; a null chip prints as "auto", and
    // booleans print as 0 or 1, which is how rows spell trace=1 or no_stub=0.
    QStringList words = {QString("command=%1").arg(QString::fromStdString(command_name(parsed))),
                         QString("chip=%1").arg(c.chip != nullptr ? c.chip->key : "auto"),
                         QString("port=%1").arg(QString::fromStdString(c.port)),
                         QString("baud=%1").arg(c.baud),
                         QString("before=%1").arg(esptool::option_text(c.before)),
                         QString("after=%1").arg(esptool::option_text(c.after)),
                         QString("attempts=%1").arg(c.connect_attempts),
                         QString("trace=%1").arg(c.trace),
                         QString("no_stub=%1").arg(c.no_stub)};
    // Address in hex, size in decimal, or ALL when none was given: erase_region 0x10000 0x2000
    // becomes "erase=0x10000+8192".
    if (command_name(parsed) == "erase_region") {
        words << QString("erase=0x%1+%2")
                     .arg(parsed.erase.address, 0, 16)
                     .arg(parsed.erase.size ? QString::number(*parsed.erase.size) : "ALL");
    }
    if (command_name(parsed) == "read_flash") {
        words << QString("read=0x%1+%2")
                     .arg(parsed.read.address, 0, 16)
                     .arg(parsed.read.size ? QString::number(*parsed.read.size) : "ALL");
    }
    if (command_name(parsed) == "monitor") {
        words << QString("reset=%1").arg(parsed.monitor.reset);
    }
    // verify_flash shares write_flash's options. Image paths lose the fixture directory prefix so
    // rows can name "a.bin", and an unset frequency prints as "keep".
    if (command_name(parsed) == "write_flash" || command_name(parsed) == "verify_flash") {
        const auto& w = parsed.write;
        QStringList images;
        for (const auto& image : w.images) {
            images << QString("0x%1:%2")
                          .arg(image.address, 0, 16)
                          .arg(QString::fromStdString(image.path).replace(fixture_dir + "/", ""));
        }
        words << QString("compress=%1").arg(w.compress) << QString("verify=%1").arg(w.verify)
              << QString("erase_all=%1").arg(w.erase_all) << QString("no_skip=%1").arg(w.no_skip)
              << QString("fm=%1").arg(esptool::option_text(w.flash.mode))
              << QString("ff=%1").arg(QString::fromStdString(w.flash.frequency.value_or("keep")))
              << QString("fs=%1").arg(QString::fromStdString(w.flash.size.text()))
              << QString("images=%1").arg(images.join(','));
    }
    return words;
}

}  // namespace

class TestArguments : public QObject {
    Q_OBJECT

  private:
    // Lives as long as the test object, so the fixtures written in initTestCase stay for every
    // test; its path replaces %DIR%.
    QTemporaryDir fixtures_;

    // Words may name fixture files as %DIR%/name.
    Outcome parse(const QStringList& words, const Environment& environment = {}) {
        std::vector<std::string> args;
        for (QString word : words) {
            // Each word is a copy, so replace can substitute the fixture path in place.
            args.push_back(word.replace("%DIR%", fixtures_.path()).toStdString());
        }
        // Only names in the given map are found, so no test sees the real environment; the lambda
        // holds environment by reference, which stays valid because it is used only inside this
        // call.
        const esptool::EnvironmentLookup lookup =
            [&](const std::string& name) -> std::optional<std::string> {
            const auto found = environment.find(name);
            return found == environment.end() ? std::nullopt : std::optional(found->second);
        };
        Outcome outcome;
        std::ostringstream out;
        std::ostringstream err;
        // ExitRequest carries the status argparse would exit with: 0 after help, 2 after an
        // argument error, as the tests below expect.
        try {
            outcome.parsed = esptool::parse_arguments(args, lookup, out, err);
        } catch (const esptool::ExitRequest& request) {
            outcome.exit_status = request.status();
        } catch (const esptool::FatalError& error) {
            outcome.fatal = error.what();
        }
        // Taken after the try so that text written before a throw, such as the usage block ahead
        // of an error line, is kept.
        outcome.out = out.str();
        outcome.err = err.str();
        return outcome;
    }

    // The usage block argparse prints for `prog`: the first paragraph of its help.
    std::string usage_of(const QString& prog) {
        // Drops the leading "esptool" and asks for help: "esptool write_flash" parses
        // {"write_flash", "-h"}. The result runs up to and including the first newline of the
        // first blank line; if the help had no blank line, npos + 1 wraps to 0 and the result is
        // empty.
        QStringList words = prog.split(' ').mid(1);
        words << "-h";
        const std::string help = parse(words).out;
        return help.substr(0, help.find("\n\n") + 1);
    }

    // Writes size bytes of 0xA5. A failing QVERIFY or QCOMPARE here returns only from this helper,
    // though QTest still records the failure.
    void write_fixture(const QString& name, qsizetype size) {
        QFile file(fixtures_.filePath(name));
        QVERIFY(file.open(QIODevice::WriteOnly));
        QCOMPARE(file.write(QByteArray(size, '\xa5')), size);
    }

  private slots:
    // a.bin is 100 bytes, inside one 4096-byte sector; b.bin is 5000 bytes, so from 0 it ends at
    // 0x1387, in the second sector; empty.bin has no bytes; folder exists for the "Is a directory"
    // rows.
    void initTestCase() {
        QVERIFY(fixtures_.isValid());
        write_fixture("a.bin", 100);
        write_fixture("b.bin", 5000);
        write_fixture("empty.bin", 0);
        QVERIFY(QDir(fixtures_.path()).mkdir("folder"));
    }

    // prog is the parser whose usage block and name precede the error: "esptool" for errors the
    // top level reports, a subcommand's own prog for errors its subparser reports. Messages may
    // contain %DIR%, replaced by the fixture path before comparing.
    void argument_errors_data() {
        QTest::addColumn<QStringList>("words");
        QTest::addColumn<QString>("prog");
        QTest::addColumn<QString>("message");
        const QString main = "esptool";
        const QString write = "esptool write_flash";
        const QString pairs = "argument <address> <filename>: ";
        // Both choice lists are spelled in the order and quoting argparse prints, and the same
        // text is reused by the rows below.
        const QString chips =
            "'auto', 'esp8266', 'esp32', 'esp32s2', 'esp32s3beta2', 'esp32s3', 'esp32c3', "
            "'esp32c6beta', 'esp32h2beta1', 'esp32h2beta2', 'esp32c2', 'esp32c6', 'esp32c61', "
            "'esp32c5', 'esp32c5beta3', 'esp32h2', 'esp32h21', 'esp32p4', 'esp32h4'";
        const QString commands =
            "'load_ram', 'dump_mem', 'read_mem', 'write_mem', 'write_flash', 'run', "
            "'image_info', 'make_image', 'elf2image', 'read_mac', 'chip_id', 'flash_id', "
            "'read_flash_status', 'write_flash_status', 'read_flash', 'verify_flash', "
            "'erase_flash', 'erase_region', 'read_flash_sfdp', 'merge_bin', "
            "'get_security_info', 'version'";

        // The lines checked against esptool 4.11
        QTest::newRow("unknown chip")
            << QStringList{"--chip", "esp99"} << main
            << "argument --chip/-c: invalid choice: 'esp99' (choose from " + chips + ")";
        // The message names the converter --baud uses, arg_auto_int, rather than a plain type.
        QTest::newRow("baud not a number")
            << QStringList{"--baud", "abc"} << main
            << "argument --baud/-b: invalid arg_auto_int value: 'abc'";
        QTest::newRow("unknown command")
            << QStringList{"bogus"} << main
            << "argument operation: invalid choice: 'bogus' (choose from " + commands + ")";
        // Global options belong to the top level only, so after the command they are left over and
        // reported by the top-level parser.
        QTest::newRow("global option after the command")
            << QStringList{"chip_id", "--port", "X"} << main << "unrecognized arguments: --port X";
        // Once --verify follows the first pair, the later pair is not taken into the positional
        // group and is left over for the top level to reject.
        QTest::newRow("second pair group after an option")
            << QStringList{"write_flash", "0x0", "%DIR%/a.bin", "--verify", "0x2000", "%DIR%/b.bin"}
            << main << "unrecognized arguments: 0x2000 %DIR%/b.bin";
        QTest::newRow("odd count") << QStringList{"write_flash", "0x1000"} << write
                                   << pairs +
                                          "Must be pairs of an address and the binary "
                                          "filename to write there";
        QTest::newRow("address not a number") << QStringList{"write_flash", "zz", "%DIR%/a.bin"}
                                              << write << pairs + "Address \"zz\" must be a number";
        QTest::newRow("missing file")
            << QStringList{"write_flash", "0x1000", "%DIR%/missing.bin"} << write
            << pairs + "[Errno 2] No such file or directory: '%DIR%/missing.bin'";
        // With no pairs at all the positional group itself is reported as required.
        QTest::newRow("no pairs") << QStringList{"write_flash"} << write
                                  << "the following arguments are required: <address> <filename>";
        // Overlap is checked by sector: a.bin at 0x1000 ends at 0x1063, inside the sector 0x1000
        // to 0x1FFF where b.bin begins at 0x1800.
        QTest::newRow("overlap in one sector")
            << QStringList{"write_flash", "0x1000", "%DIR%/a.bin", "0x1800", "%DIR%/b.bin"} << write
            << pairs + "Detected overlap at address: 0x1800 for file: %DIR%/b.bin";
        QTest::newRow("-z with -u")
            << QStringList{"write_flash", "-z", "-u", "0", "%DIR%/a.bin"} << write
            << "argument --no-compress/-u: not allowed with argument "
               "--compress/-z";
        QTest::newRow("bad flash mode")
            << QStringList{"write_flash", "--flash_mode", "xyz", "0", "%DIR%/a.bin"} << write
            << "argument --flash_mode/-fm: invalid choice: 'xyz' (choose from 'keep', 'qio', "
               "'qout', 'dio', 'dout')";
        QTest::newRow("bad flash size")
            << QStringList{"write_flash", "--flash_size", "3MB", "0", "%DIR%/a.bin"} << write
            << "argument --flash_size/-fs: invalid choice: '3MB' (choose from 'detect', 'keep', "
               "'256KB', '512KB', '1MB', '2MB', '2MB-c1', '4MB', '4MB-c1', '8MB', '16MB', "
               "'32MB', '64MB', '128MB')";

        // Python's int(x, 0), which esptool uses for numbers
        QTest::newRow("decimal with leading zero")
            << QStringList{"-b", "010", "chip_id"} << main
            << "argument --baud/-b: invalid arg_auto_int value: '010'";
        // Base-0 parsing also rejects a prefix with no digits, doubled underscores and, in the
        // next rows, an empty value after =.
        QTest::newRow("bare 0x") << QStringList{"-b", "0x", "chip_id"} << main
                                 << "argument --baud/-b: invalid arg_auto_int value: '0x'";
        QTest::newRow("double underscore")
            << QStringList{"-b", "1__0", "chip_id"} << main
            << "argument --baud/-b: invalid arg_auto_int value: '1__0'";
        QTest::newRow("empty value after =")
            << QStringList{"--baud="} << main
            << "argument --baud/-b: invalid arg_auto_int value: ''";
        QTest::newRow("address with leading zero")
            << QStringList{"write_flash", "010", "%DIR%/a.bin"} << write
            << pairs + "Address \"010\" must be a number";
        // --connect-attempts uses plain base-10 int, unlike --baud, so a hex prefix is refused
        // here.
        QTest::newRow("connect attempts are base 10 only")
            << QStringList{"--connect-attempts", "0x3", "chip_id"} << main
            << "argument --connect-attempts: invalid int value: '0x3'";

        // Missing values, abbreviations, combined short options
        QTest::newRow("missing value at the end")
            << QStringList{"--port"} << main << "argument --port/-p: expected one argument";
        // A word that begins with -- counts as an option, so --port has no value to take.
        QTest::newRow("option where a value belongs")
            << QStringList{"--port", "--baud", "1", "chip_id"} << main
            << "argument --port/-p: expected one argument";
        // --po is a prefix of two options, so it cannot be resolved.
        QTest::newRow("ambiguous prefix") << QStringList{"--po", "x", "chip_id"} << main
                                          << "ambiguous option: --po could match --port, "
                                             "--port-filter";
        // Words after the command are first sorted by the top-level parser.
        QTest::newRow("ambiguous for the top level even after the command")
            << QStringList{"write_flash", "--c", "0", "%DIR%/a.bin"} << main
            << "ambiguous option: --c could match --chip, --connect-attempts";
        // Within write_flash, -f is a prefix of three short options and is refused as ambiguous.
        QTest::newRow("ambiguous short prefix")
            << QStringList{"write_flash", "-f", "0", "%DIR%/a.bin"} << write
            << "ambiguous option: -f could match -ff, -fm, -fs";
        QTest::newRow("value given to a flag") << QStringList{"--trace=1", "chip_id"} << main
                                               << "argument --trace/-t: ignored explicit "
                                                  "argument '1'";
        // -t takes no value, so the 1 glued to it is read as an explicit argument and refused, as
        // with --trace=1.
        QTest::newRow("short flag glued to a non-option")
            << QStringList{"-t1", "chip_id"} << main
            << "argument --trace/-t: ignored explicit argument '1'";
        // -zu expands to -z then -u; the exclusive group names the second one against the first,
        // and the next row shows the names swap with the order.
        QTest::newRow("-zu glued") << QStringList{"write_flash", "-zu", "0", "%DIR%/a.bin"} << write
                                   << "argument --no-compress/-u: not allowed with argument "
                                      "--compress/-z";
        QTest::newRow("-u before -z")
            << QStringList{"write_flash", "-u", "-z", "0", "%DIR%/a.bin"} << write
            << "argument --compress/-z: not allowed with argument "
               "--no-compress/-u";
        // -fmdio is left over rather than split into -fm and dio, and the top level reports it,
        // hence prog is esptool.
        QTest::newRow("unknown glued short option")
            << QStringList{"write_flash", "-fmdio", "0", "%DIR%/a.bin"} << main
            << "unrecognized arguments: -fmdio";
        QTest::newRow("unknown option before the command")
            << QStringList{"--bogus", "chip_id"} << main << "unrecognized arguments: --bogus";
        // version takes no words, so extra is left for the top level.
        QTest::newRow("extra word after a command")
            << QStringList{"version", "extra"} << main << "unrecognized arguments: extra";
        // The -- is offered as the command word and rejected as a choice.
        QTest::newRow("-- before the command")
            << QStringList{"--", "chip_id"} << main
            << "argument operation: invalid choice: '--' (choose from " + commands + ")";
        // The stub version's choices are integers, so they and the bad value are printed unquoted.
        QTest::newRow("stub version choices are numbers")
            << QStringList{"--stub-version", "3", "chip_id"} << main
            << "argument --stub-version: invalid choice: 3 (choose from 1, 2)";
        QTest::newRow("vddsdio choice")
            << QStringList{"--override-vddsdio", "2V", "chip_id"} << main
            << "argument --override-vddsdio: invalid choice: '2V' "
               "(choose from '1.8V', '1.9V', 'OFF')";

        // Files and pairs
        QTest::newRow("folder instead of a file")
            << QStringList{"write_flash", "0x1000", "%DIR%/folder"} << write
            << pairs + "[Errno 21] Is a directory: '%DIR%/folder'";
        // Python quotes a name that holds a single quote with double quotes, and the message
        // follows that.
        QTest::newRow("quote in a missing file name")
            << QStringList{"write_flash", "0", "%DIR%/it's"} << write
            << pairs + "[Errno 2] No such file or directory: \"%DIR%/it's\"";
        // The trailing 0x2000 would make an odd count, yet the missing file is what is reported.
        QTest::newRow("files are opened before the pair count is checked")
            << QStringList{"write_flash", "0", "%DIR%/missing.bin", "0x2000"} << write
            << pairs + "[Errno 2] No such file or directory: '%DIR%/missing.bin'";
        // After sorting, b.bin at 0 runs to 0x1387 and so covers 0x1000, where a.bin starts;
        // a.bin, the later pair by address, is named.
        QTest::newRow("overlap is found after sorting")
            << QStringList{"write_flash", "0x1000", "%DIR%/a.bin", "0", "%DIR%/b.bin"} << write
            << pairs + "Detected overlap at address: 0x1000 for file: %DIR%/a.bin";
        // Even an empty file at an address already taken counts as an overlap; empty.bin, the
        // second pair given, is named.
        QTest::newRow("same address twice")
            << QStringList{"write_flash", "0", "%DIR%/a.bin", "0", "%DIR%/empty.bin"} << write
            << pairs + "Detected overlap at address: 0x0 for file: %DIR%/empty.bin";
        // A negative address always lands before the first sector.
        QTest::newRow("negative address")
            << QStringList{"write_flash", "-16", "%DIR%/a.bin"} << write
            << pairs + "Detected overlap at address: 0x-10 for file: %DIR%/a.bin";
        // -0x10 does not look like a negative number, so it is taken as an option, and a.bin
        // becomes the address word.
        QTest::newRow("negative hex address reads as an option")
            << QStringList{"write_flash", "-0x10", "%DIR%/a.bin"} << write
            << pairs + "Address \"%DIR%/a.bin\" must be a number";
        // --port is not a write_flash option; with it kept out of the pairs, /dev/x is what is
        // parsed as the first address.
        QTest::newRow("pair split by an option name the engine lacks")
            << QStringList{"write_flash", "--port", "/dev/x", "0", "%DIR%/a.bin"} << write
            << pairs + "Address \"/dev/x\" must be a number";

        // Options of the other commands
        QTest::newRow("spi connection word")
            << QStringList{"erase_flash", "-sc", "foo"} << "esptool erase_flash"
            << "argument --spi-connection/-sc: foo is not a valid spi-connection value. Values "
               "are SPI, HSPI, or a sequence of 5 pin numbers - CLK,Q,D,HD,CS).";
        // merge_bin needs --output; with no pairs either, both missing arguments are named in one
        // message.
        QTest::newRow("merge_bin without an output")
            << QStringList{"--chip", "esp32", "merge_bin", "0", "%DIR%/a.bin"}
            << "esptool merge_bin"
            << "the following arguments are required: --output/-o";
        QTest::newRow("merge_bin without files")
            << QStringList{"merge_bin"} << "esptool merge_bin"
            << "the following arguments are required: --output/-o, <address> <filename>";
        QTest::newRow("merge_bin overlap")
            << QStringList{"merge_bin",   "-o",     "%DIR%/out.bin", "0",
                           "%DIR%/b.bin", "0x1000", "%DIR%/a.bin"}
            << "esptool merge_bin"
            << pairs + "Detected overlap at address: 0x1000 for file: %DIR%/a.bin";
        // merge_bin's --flash_size choices are the write_flash list without detect.
        QTest::newRow("merge_bin has no detected size")
            << QStringList{"merge_bin", "-o", "x", "--flash_size", "detect", "0", "%DIR%/a.bin"}
            << "esptool merge_bin"
            << "argument --flash_size/-fs: invalid choice: 'detect' (choose from 'keep', '256KB', "
               "'512KB', '1MB', '2MB', '2MB-c1', '4MB', '4MB-c1', '8MB', '16MB', '32MB', '64MB', "
               "'128MB')";
        QTest::newRow("spi connection pin count")
            << QStringList{"flash_id", "-sc", "1,2,3,4"} << "esptool flash_id"
            << "argument --spi-connection/-sc: 1,2,3,4 is not a valid list of comma-separate "
               "pin numbers. Must be 5 numbers - CLK,Q,D,HD,CS.";
        QTest::newRow("spi connection pins not numbers")
            << QStringList{"erase_flash", "-sc", "1,2,x,4,5"} << "esptool erase_flash"
            << "argument --spi-connection/-sc: ['1', '2', 'x', '4', '5'] is not a valid "
               "argument. All pins must be numeric values";
    }

    // Each row must end the parse with status 2 and nothing on out; err must be prog's usage block
    // followed by "prog: error: message" and a newline, with %DIR% in the message replaced by the
    // fixture path.
    void argument_errors() {
        QFETCH(QStringList, words);
        QFETCH(QString, prog);
        QFETCH(QString, message);
        const Outcome outcome = parse(words);
        QCOMPARE(outcome.exit_status, std::optional(2));
        QCOMPARE(outcome.out, std::string());
        const std::string line = prog.toStdString() + ": error: " +
                                 message.replace("%DIR%", fixtures_.path()).toStdString() + "\n";
        QCOMPARE(outcome.err, usage_of(prog) + line);
    }

    // expected lists only the describe() words a row is about; words not named are not checked.
    void good_lines_data() {
        QTest::addColumn<QStringList>("words");
        QTest::addColumn<QStringList>("expected");
        // Defaults
        QTest::newRow("chip_id defaults")
            << QStringList{"chip_id"} << QStringList{"command=chip_id",
                                                     "chip=auto",
                                                     "port=",
                                                     "baud=115200",
                                                     "before=default_reset",
                                                     "after=hard_reset",
                                                     "attempts=7",
                                                     "trace=0",
                                                     "no_stub=0"};
        // With the stub, compression is on unless -u is given; the no-stub rows below show the
        // other default.
        QTest::newRow("write_flash defaults")
            << QStringList{"write_flash", "0x10000", "%DIR%/a.bin"}
            << QStringList{"command=write_flash",
                           "compress=1",
                           "verify=0",
                           "erase_all=0",
                           "fm=keep",
                           "ff=keep",
                           "fs=keep",
                           "images=0x10000:a.bin"};
        QTest::newRow("write_flash --no-skip")
            << QStringList{"write_flash", "--no-skip", "0x10000", "%DIR%/a.bin"}
            << QStringList{"command=write_flash", "no_skip=1"};
        QTest::newRow("verify_flash with a header setting")
            << QStringList{"verify_flash", "-fm", "dio", "0x1000", "%DIR%/a.bin"}
            << QStringList{"command=verify_flash", "fm=dio", "images=0x1000:a.bin"};
        QTest::newRow("erase_region") << QStringList{"erase_region", "0x10000", "0x2000"}
                                      << QStringList{"command=erase_region", "erase=0x10000+8192"};
        QTest::newRow("erase_region to the end")
            << QStringList{"erase_region", "0x100000", "ALL"}
            << QStringList{"command=erase_region", "erase=0x100000+ALL"};
        // Global options, long, short, glued and abbreviated
        QTest::newRow("watchdog reset after")
            << QStringList{"--after", "watchdog_reset", "chip_id"}
            << QStringList{"command=chip_id", "after=watchdog_reset"};
        // Case and the hyphen are dropped from the chip name: ESP32-S3 becomes esp32s3, and in the
        // next row esp32(c3) becomes esp32c3.
        QTest::newRow("chip name normalised") << QStringList{"--chip", "ESP32-S3", "read_mac"}
                                              << QStringList{"command=read_mac", "chip=esp32s3"};
        QTest::newRow("chip with parentheses")
            << QStringList{"-c", "esp32(c3)", "chip_id"} << QStringList{"chip=esp32c3"};
        QTest::newRow("glued short value")
            << QStringList{"-cesp32", "-p/dev/ttyUSB1", "flash_id"}
            << QStringList{"command=flash_id", "chip=esp32", "port=/dev/ttyUSB1"};
        QTest::newRow("long option with =")
            << QStringList{"--chip=esp32c6", "--port=/dev/ttyACM0", "--baud=921600", "chip_id"}
            << QStringList{"chip=esp32c6", "port=/dev/ttyACM0", "baud=921600"};
        // Each prefix here matches one option only: --ch chip, --conn connect-attempts, --no-s
        // no-stub, --tra trace.
        QTest::newRow("abbreviated long options")
            << QStringList{"--ch", "esp32h2", "--conn", "3", "--no-s", "--tra", "chip_id"}
            << QStringList{"chip=esp32h2", "attempts=3", "no_stub=1", "trace=1"};
        // In -tc esp32 the flag -t comes first, then -c takes the next word as its value.
        QTest::newRow("glued flags then a value")
            << QStringList{"-tc", "esp32", "chip_id"} << QStringList{"trace=1", "chip=esp32"};
        // Words like -1 and -2 are taken as values, not options, after options that expect one.
        QTest::newRow("negative number as a value")
            << QStringList{"--port", "-1", "--connect-attempts", "-2", "chip_id"}
            << QStringList{"port=-1", "attempts=-2"};
        // A repeated option keeps its last value.
        QTest::newRow("last value wins")
            << QStringList{"-b", "9600", "-b", "460800", "chip_id"} << QStringList{"baud=460800"};
        QTest::newRow("reset choices")
            << QStringList{"--before", "no_reset", "-a", "soft_reset", "erase_flash"}
            << QStringList{"command=erase_flash", "before=no_reset", "after=soft_reset"};
        // version skips the connection checks, so baud 0 passes here while chip_id refuses it in
        // unsupported_requests.
        QTest::newRow("version ignores connection options")
            << QStringList{"--chip", "esp32p4", "--baud", "0", "version"}
            << QStringList{"command=version"};
        QTest::newRow("no command") << QStringList{"--port", "x"} << QStringList{"command=none"};
        // chip_id is taken as the port's value, so no command is left and parsing still succeeds.
        QTest::newRow("value that looks like a command")
            << QStringList{"-p", "chip_id"} << QStringList{"command=none"};
        // --override-vddsdio with no value, --stub-version 2, --force and -sc spi are all
        // accepted; the value form of vddsdio and other -sc values are refused in
        // unsupported_requests.
        QTest::newRow("accepted, no effect") << QStringList{"--override-vddsdio",
                                                            "--stub-version",
                                                            "2",
                                                            "erase_flash",
                                                            "--force",
                                                            "-sc",
                                                            "spi"}
                                             << QStringList{"command=erase_flash"};
        // With -p given, --port-filter is accepted and ignored; without a port it is refused in
        // unsupported_requests.
        QTest::newRow("port filter ignored with a port")
            << QStringList{"--port-filter", "vid=0x303a", "-p", "x", "chip_id"}
            << QStringList{"port=x"};
        // Numbers in Python's auto base
        QTest::newRow("baud hex") << QStringList{"-b", "0x1c200", "chip_id"}
                                  << QStringList{"baud=115200"};
        // Surrounding spaces are stripped and single underscores between digits allowed, as
        // Python's int(x, 0) does.
        QTest::newRow("baud with underscores and spaces")
            << QStringList{"-b", " 1_000_000 ", "chip_id"} << QStringList{"baud=1000000"};
        // 0X1F000 is 0x1f000, 0o20000 is 0x2000, 0b1 is 0x1 and 1_048_576 is 0x100000; the pairs
        // come out sorted by address, and empty.bin at 0x1 reaches nowhere near b.bin's sector.
        QTest::newRow("address forms")
            << QStringList{"write_flash",     "0X1F000",     "%DIR%/a.bin",
                           "0o20000",         "%DIR%/b.bin", "0b1",
                           "%DIR%/empty.bin", "1_048_576",   "%DIR%/a.bin"}
            << QStringList{"images=0x1:empty.bin,0x2000:b.bin,0x1f000:a.bin,0x100000:a.bin"};
        // write_flash options
        QTest::newRow("write_flash options")
            << QStringList{"write_flash", "-e",  "--verify", "--force", "-p", "-fm",        "dio",
                           "-ff",         "80m", "-fs",      "4MB",     "0",  "%DIR%/a.bin"}
            << QStringList{"erase_all=1", "verify=1", "fm=dio", "ff=80m", "fs=4MB"};
        // --flash_mode=qio is overridden by the later -fm=dout, and --flash_s is a prefix of
        // --flash_size.
        QTest::newRow("write_flash long forms")
            << QStringList{"write_flash", "--flash_mode=qio", "--flash_s", "detect", "-fm=dout",
                           "0",           "%DIR%/a.bin"}
            << QStringList{"fm=dout", "fs=detect"};
        // Options may follow the pairs.
        QTest::newRow("options after the pairs")
            << QStringList{"write_flash", "0",  "%DIR%/a.bin", "0x2000",
                           "%DIR%/b.bin", "-u", "--erase-all"}
            << QStringList{"compress=0", "erase_all=1", "images=0x0:a.bin,0x2000:b.bin"};
        QTest::newRow("pairs sorted by address")
            << QStringList{"write_flash", "0x2000", "%DIR%/b.bin", "0x1000", "%DIR%/a.bin"}
            << QStringList{"images=0x1000:a.bin,0x2000:b.bin"};
        // b.bin from 0 ends at 0x1387, in the sector starting 0x1000, so a.bin at the next sector,
        // 0x2000, does not overlap.
        QTest::newRow("file ending on a sector boundary")
            << QStringList{"write_flash", "0", "%DIR%/b.bin", "0x2000", "%DIR%/a.bin"}
            << QStringList{"images=0x0:b.bin,0x2000:a.bin"};
        // -- ends the options, and the pairs after it are still read.
        QTest::newRow("-- inside the pairs")
            << QStringList{"write_flash", "-z", "--", "0", "%DIR%/a.bin"}
            << QStringList{"compress=1", "images=0x0:a.bin"};
        // Compression: -z, -u, and the ROM-only default
        QTest::newRow("-u") << QStringList{"write_flash", "-u", "0", "%DIR%/a.bin"}
                            << QStringList{"compress=0"};
        // Without the stub, compression defaults to off; the next row shows -z turns it on.
        QTest::newRow("no stub: plain by default")
            << QStringList{"--no-stub", "write_flash", "0", "%DIR%/a.bin"}
            << QStringList{"no_stub=1", "compress=0"};
        QTest::newRow("no stub with -z")
            << QStringList{"--no-stub", "write_flash", "-z", "0", "%DIR%/a.bin"}
            << QStringList{"compress=1"};
        // read_flash, to the end as the window's backup asks
        QTest::newRow("read_flash to the end")
            << QStringList{"read_flash", "0", "ALL", "backup.bin"}
            << QStringList{"command=read_flash", "read=0x0+ALL"};
        QTest::newRow("read_flash of a size")
            << QStringList{"read_flash", "0x1000", "0x2000", "part.bin"}
            << QStringList{"read=0x1000+8192"};
        // Our own monitor, as the window asks for it
        QTest::newRow("monitor defaults")
            << QStringList{"--port", "/dev/ttyUSB0", "monitor"}
            << QStringList{"command=monitor", "port=/dev/ttyUSB0", "baud=115200", "reset=0"};
        // monitor_arguments builds the word list; its port and baud reach the connect fields, and
        // its last argument shows up as reset.
        QTest::newRow("monitor as the window words it")
            << monitor_arguments("/dev/ttyACM0", "74880", true)
            << QStringList{"command=monitor", "port=/dev/ttyACM0", "baud=74880", "reset=1"};
        QTest::newRow("monitor without a reset, as the window words it")
            << monitor_arguments("/dev/ttyACM0", "115200", false)
            << QStringList{"command=monitor", "baud=115200", "reset=0"};
        // Repeating -z as --compress is no conflict.
        QTest::newRow("-z twice") << QStringList{"write_flash", "-z", "--compress", "0",
                                                 "%DIR%/a.bin"}
                                  << QStringList{"compress=1"};
    }

    // Passes when parsing printed nothing on err, threw no FatalError, returned a result, and
    // describe() holds every expected word; extra words are not checked.
    void good_lines() {
        QFETCH(QStringList, words);
        QFETCH(QStringList, expected);
        const Outcome outcome = parse(words);
        QCOMPARE(outcome.err, std::string());
        QCOMPARE(outcome.fatal, std::nullopt);
        QVERIFY(outcome.parsed);
        const QStringList actual = describe(*outcome.parsed, fixtures_.path());
        for (const auto& field : expected) {
            QVERIFY2(actual.contains(field), qPrintable(field + " not in: " + actual.join(' ')));
        }
    }

    // Each row sets one variable; expected is the describe() word it should produce. 0xe1000 is
    // 921600.
    void environment_defaults_data() {
        QTest::addColumn<QStringList>("words");
        QTest::addColumn<QString>("variable");
        QTest::addColumn<QString>("value");
        QTest::addColumn<QString>("expected");
        QTest::newRow("chip") << QStringList{"chip_id"} << "ESPTOOL_CHIP"
                              << "ESP32-C3"
                              << "chip=esp32c3";
        QTest::newRow("port") << QStringList{"chip_id"} << "ESPTOOL_PORT"
                              << "/dev/ttyACM3"
                              << "port=/dev/ttyACM3";
        QTest::newRow("baud in hex") << QStringList{"chip_id"} << "ESPTOOL_BAUD"
                                     << "0xe1000"
                                     << "baud=921600";
        // The bad value "abc" raises no error here, because -b is given and the variable goes
        // unused.
        QTest::newRow("option beats variable")
            << QStringList{"-b", "9600", "chip_id"} << "ESPTOOL_BAUD"
            << "abc"
            << "baud=9600";
        QTest::newRow("before") << QStringList{"chip_id"} << "ESPTOOL_BEFORE"
                                << "usb_reset"
                                << "before=usb_reset";
        QTest::newRow("after") << QStringList{"chip_id"} << "ESPTOOL_AFTER"
                               << "no_reset"
                               << "after=no_reset";
        QTest::newRow("connect attempts") << QStringList{"chip_id"} << "ESPTOOL_CONNECT_ATTEMPTS"
                                          << "12"
                                          << "attempts=12";
        QTest::newRow("flash mode")
            << QStringList{"write_flash", "0", "%DIR%/a.bin"} << "ESPTOOL_FM"
            << "dio"
            << "fm=dio";
        QTest::newRow("flash size, option beats variable")
            << QStringList{"write_flash", "-fs", "2MB", "0", "%DIR%/a.bin"} << "ESPTOOL_FS"
            << "4MB"
            << "fs=2MB";
        QTest::newRow("flash freq")
            << QStringList{"write_flash", "0", "%DIR%/a.bin"} << "ESPTOOL_FF"
            << "40m"
            << "ff=40m";
    }

    // The environment holds just the row's one variable; the parse must print nothing on err and
    // yield the expected word.
    void environment_defaults() {
        QFETCH(QStringList, words);
        QFETCH(QString, variable);
        QFETCH(QString, value);
        QFETCH(QString, expected);
        const Outcome outcome = parse(words, {{variable.toStdString(), value.toStdString()}});
        QCOMPARE(outcome.err, std::string());
        QVERIFY(outcome.parsed);
        const QStringList actual = describe(*outcome.parsed, fixtures_.path());
        QVERIFY2(actual.contains(expected), qPrintable(actual.join(' ')));
    }

    // A number in the environment is converted like one on the command line.
    void bad_environment_number_is_an_argument_error() {
        // Even version, which ignores connection options given on the line, reports the bad
        // ESPTOOL_BAUD with status 2 and the message naming --baud/-b.
        const Outcome outcome = parse({"version"}, {{"ESPTOOL_BAUD", "abc"}});
        QCOMPARE(outcome.exit_status, std::optional(2));
        QVERIFY(outcome.err.ends_with(
            "esptool: error: argument --baud/-b: invalid arg_auto_int value: 'abc'\n"));
    }

    // These lines pass the argparse rules, then the engine refuses them with FatalError; message
    // is a part of that error text, and an empty variable column means no environment.
    void unsupported_requests_data() {
        QTest::addColumn<QStringList>("words");
        QTest::addColumn<QString>("variable");
        QTest::addColumn<QString>("value");
        QTest::addColumn<QString>("message");
        const QStringList write_a = {"write_flash", "0", "%DIR%/a.bin"};
        QTest::newRow("verify_flash showing differences")
            << QStringList{"verify_flash", "--diff", "yes", "0", "%DIR%/a.bin"} << ""
            << ""
            << "verify_flash --diff yes is not supported by this engine";
        // A bad erase_region or read_flash size is a FatalError from the engine, not an argument
        // error with status 2.
        QTest::newRow("erase_region of no size") << QStringList{"erase_region", "0", "lots"} << ""
                                                 << ""
                                                 << "Size of data to erase must be a number or ALL";
        QTest::newRow("read_flash of no size")
            << QStringList{"read_flash", "0", "lots", "x.bin"} << ""
            << ""
            << "Size of region to read must be a number or ALL, not 'lots'.";
        // The message lists the commands this engine runs, in this order.
        QTest::newRow("command we do not run")
            << QStringList{"read_flash_status"} << ""
            << ""
            << "The read_flash_status command is not supported by this engine, which runs "
               "version, chip_id, read_mac, flash_id, erase_flash, erase_region, write_flash, "
               "verify_flash, read_flash, merge_bin, monitor, elf2image, image_info and "
               "get_security_info.";
        // Help for a command the engine does not run is a fatal error, not help output.
        QTest::newRow("help of a command we do not run") << QStringList{"make_image", "-h"} << ""
                                                         << ""
                                                         << "make_image command is not supported";
        QTest::newRow("merge_bin chip from the environment")
            << QStringList{"merge_bin", "-o", "x", "0", "%DIR%/a.bin"} << "ESPTOOL_CHIP"
            << "esp99"
            << "Invalid --chip value 'esp99' (from ESPTOOL_CHIP)";
        // 0x100000000 is 2 to the 32nd, one past the 32-bit range of a target offset; the same
        // bound is checked for baud and addresses below.
        QTest::newRow("merge_bin offset beyond 32 bits")
            << QStringList{"merge_bin", "-o", "x", "-t", "0x100000000", "0", "%DIR%/a.bin"} << ""
            << ""
            << "Target offset 0x100000000 is outside";
        QTest::newRow("chip argparse knows") << QStringList{"--chip", "esp32p4", "chip_id"} << ""
                                             << ""
                                             << "Chip esp32p4 is not supported by this engine";
        // A beta chip among argparse's choices is refused by the engine as well.
        QTest::newRow("beta chip")
            << QStringList{"-c", "esp32s3beta2", "write_flash", "0", "%DIR%/a.bin"} << ""
            << ""
            << "Chip esp32s3beta2 is not supported";
        QTest::newRow("unknown chip from the environment")
            << QStringList{"chip_id"} << "ESPTOOL_CHIP"
            << "esp99"
            << "Invalid --chip value 'esp99' (from ESPTOOL_CHIP)";
        // Environment values for choice options are checked by the engine, so a bad one ends in
        // FatalError, while a bad ESPTOOL_BAUD is an argument error.
        QTest::newRow("reset from the environment") << QStringList{"chip_id"} << "ESPTOOL_BEFORE"
                                                    << "reboot"
                                                    << "Invalid --before value 'reboot'";
        QTest::newRow("flash mode from the environment") << write_a << "ESPTOOL_FM"
                                                         << "fast"
                                                         << "Invalid --flash_mode value 'fast'";
        // Baud must be non-zero and fit 32 bits: 0 and 4294967296 are both refused.
        QTest::newRow("zero baud") << QStringList{"-b", "0", "chip_id"} << ""
                                   << ""
                                   << "Invalid baud rate 0";
        QTest::newRow("baud beyond 32 bits") << QStringList{"-b", "0x100000000", "chip_id"} << ""
                                             << ""
                                             << "Invalid baud rate 4294967296";
        // With a value, --override-vddsdio is refused, though without one it is accepted in
        // good_lines.
        QTest::newRow("vddsdio override")
            << QStringList{"--override-vddsdio", "1.8V", "chip_id"} << ""
            << ""
            << "--override-vddsdio is not supported";
        // Without a port, --port-filter is refused even with a valid key=value; the next two rows
        // show the form and key checks.
        QTest::newRow("port filter without a port")
            << QStringList{"--port-filter", "vid=0x303a", "chip_id"} << ""
            << ""
            << "--port-filter is not supported by this engine";
        QTest::newRow("port filter without =") << QStringList{"--port-filter", "x", "chip_id"} << ""
                                               << ""
                                               << "Option --port-filter argument must consist of "
                                                  "key=value";
        QTest::newRow("port filter key") << QStringList{"--port-filter", "bus=1", "chip_id"} << ""
                                         << ""
                                         << "Option --port-filter argument key not recognized";
        QTest::newRow("spi pins") << QStringList{"flash_id", "-sc", "6,17,8,11,16"} << ""
                                  << ""
                                  << "--spi-connection 6,17,8,11,16 is not supported";
        // Lower-case hspi is accepted by the parser and reported as HSPI.
        QTest::newRow("hspi") << QStringList{"erase_flash", "--spi-connection", "hspi"} << ""
                              << ""
                              << "--spi-connection HSPI is not supported";
        QTest::newRow("encryption")
            << QStringList{"write_flash", "--encrypt", "0", "%DIR%/a.bin"} << ""
            << ""
            << "Flash encryption";
        // Pairs given to --encrypt-files before -- are refused just as --encrypt is.
        QTest::newRow("encrypted files")
            << QStringList{"write_flash", "--encrypt-files", "0",          "%DIR%/a.bin",
                           "--",          "0x1000",          "%DIR%/b.bin"}
            << ""
            << ""
            << "Flash encryption";
        // An address past 32 bits is refused by the engine after argparse accepts it as a number.
        QTest::newRow("address beyond 32 bits")
            << QStringList{"write_flash", "0x100000000", "%DIR%/a.bin"} << ""
            << ""
            << "Address 0x100000000 of ";
    }

    // The fatal text must contain message, and nothing may be printed on err, unlike an argument
    // error.
    void unsupported_requests() {
        QFETCH(QStringList, words);
        QFETCH(QString, variable);
        QFETCH(QString, value);
        QFETCH(QString, message);
        Environment environment;
        if (!variable.isEmpty()) {
            environment[variable.toStdString()] = value.toStdString();
        }
        const Outcome outcome = parse(words, environment);
        QVERIFY2(outcome.fatal, "expected a fatal error");
        QVERIFY2(outcome.fatal->find(message.toStdString()) != std::string::npos,
                 outcome.fatal->c_str());
        QCOMPARE(outcome.err, std::string());
    }

    void argument_file_data() {
        // echo is the line parse prints on out: esptool.py followed by the words after expansion,
        // joined by single spaces.
        QTest::addColumn<QByteArray>("content");
        QTest::addColumn<QStringList>("words");
        QTest::addColumn<QString>("echo");
        QTest::addColumn<QString>("expected");
        QTest::newRow("lines joined")
            << QByteArray("--chip esp32 --baud 921600\nchip_id\n") << QStringList{"@%DIR%/args.txt"}
            << "esptool.py --chip esp32 --baud 921600 chip_id"
            << "baud=921600";
        // 'my port' stays one word with its quotes removed, and "chip"_id joins into chip_id, as a
        // shell would read them.
        QTest::newRow("shell quoting")
            << QByteArray("-p 'my port' \"chip\"_id") << QStringList{"@%DIR%/args.txt"}
            << "esptool.py -p my port chip_id"
            << "port=my port";
        // The CR before each LF separates words like any space and does not reach the echo.
        QTest::newRow("CRLF lines")
            << QByteArray("-b 9600\r\nflash_id\r\n") << QStringList{"@%DIR%/args.txt"}
            << "esptool.py -b 9600 flash_id"
            << "command=flash_id";
        // The file's words take the @ word's place among the other words.
        QTest::newRow("beside plain words")
            << QByteArray("read_mac") << QStringList{"-p", "x", "@%DIR%/args.txt"}
            << "esptool.py -p x read_mac"
            << "command=read_mac";
    }

    // esptool replaces @file by the words in the file and echoes the result.
    void argument_file() {
        // args.txt is rewritten, truncated, for each row; out must be exactly the echo line and a
        // newline, and the parse must still yield expected.
        QFETCH(QByteArray, content);
        QFETCH(QStringList, words);
        QFETCH(QString, echo);
        QFETCH(QString, expected);
        QFile file(fixtures_.filePath("args.txt"));
        QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(content);
        file.close();
        const Outcome outcome = parse(words);
        QCOMPARE(outcome.out, echo.toStdString() + "\n");
        QVERIFY(outcome.parsed);
        QVERIFY2(describe(*outcome.parsed, fixtures_.path()).contains(expected),
                 qPrintable(describe(*outcome.parsed, fixtures_.path()).join(' ')));
    }

    void argument_file_errors_data() {
        // args.txt is rewritten with content in every row, but the missing file and folder rows
        // point the @ word at none.txt and the folder instead.
        QTest::addColumn<QByteArray>("content");
        QTest::addColumn<QString>("file");
        QTest::addColumn<QString>("message");
        QTest::newRow("unclosed quote") << QByteArray("chip_id \"port") << "args.txt"
                                        << "No closing quotation in ";
        QTest::newRow("backslash at the end") << QByteArray("chip_id \\") << "args.txt"
                                              << "No escaped character";
        QTest::newRow("missing file") << QByteArray() << "none.txt"
                                      << "Cannot read the argument file ";
        QTest::newRow("folder") << QByteArray() << "folder"
                                << "it is a directory";
    }

    void argument_file_errors() {
        QFETCH(QByteArray, content);
        QFETCH(QString, file);
        QFETCH(QString, message);
        QFile args(fixtures_.filePath("args.txt"));
        QVERIFY(args.open(QIODevice::WriteOnly | QIODevice::Truncate));
        args.write(content);
        args.close();
        const Outcome outcome = parse({"@%DIR%/" + file});
        QVERIFY2(outcome.fatal, "expected a fatal error");
        QVERIFY2(outcome.fatal->find(message.toStdString()) != std::string::npos,
                 outcome.fatal->c_str());
    }

    void help_data() {
        // start must open the help text and contains must appear somewhere in it.
        QTest::addColumn<QStringList>("words");
        QTest::addColumn<QString>("start");
        QTest::addColumn<QString>("contains");
        QTest::newRow("-h") << QStringList{"-h"} << "usage: esptool [-h]\n"
                            << "    write_flash         Write a binary blob to flash\n";
        // --help comes before the bad baud, so help is printed and the later error never reported;
        // help_error_comes_first_when_earlier shows the reverse.
        QTest::newRow("--help wins over a later error")
            << QStringList{"--help", "--baud", "abc"} << "usage: esptool [-h]\n"
            << "\noptions:\n";
        // --he is a prefix of --help only.
        QTest::newRow("abbreviated --help") << QStringList{"--he"} << "usage: esptool [-h]\n"
                                            << "--connect-attempts CONNECT_ATTEMPTS\n";
        QTest::newRow("write_flash -h")
            << QStringList{"write_flash", "-h"} << "usage: esptool write_flash [-h] [--erase-all]\n"
            << "  --no-compress, -u     Disable data compression during transfer (default if\n";
        // Subparser help also wins over the bad pair after it.
        QTest::newRow("write_flash -h before a bad pair")
            << QStringList{"write_flash", "-h", "zz"}
            << "usage: esptool write_flash [-h] [--erase-all]\n"
            << "<address> <filename>";
        QTest::newRow("erase_flash -h")
            << QStringList{"erase_flash", "-h"}
            << "usage: esptool erase_flash [-h] [--force] [--spi-connection SPI_CONNECTION]\n"
            << "--spi-connection SPI_CONNECTION, -sc SPI_CONNECTION";
        QTest::newRow("chip_id -h")
            << QStringList{"chip_id", "-h"} << "usage: esptool chip_id [-h]\n"
            << "  -h, --help  show this help message and exit\n";
    }

    // Help ends with status 0, nothing on err, and the text on out.
    void help() {
        QFETCH(QStringList, words);
        QFETCH(QString, start);
        QFETCH(QString, contains);
        const Outcome outcome = parse(words);
        QCOMPARE(outcome.exit_status, std::optional(0));
        QCOMPARE(outcome.err, std::string());
        QVERIFY2(outcome.out.starts_with(start.toStdString()), outcome.out.c_str());
        QVERIFY2(outcome.out.find(contains.toStdString()) != std::string::npos,
                 outcome.out.c_str());
    }

    void help_error_comes_first_when_earlier() {
        // The bad --baud comes before -h, so the error ends the parse with status 2 and no help
        // reaches out.
        const Outcome outcome = parse({"--baud", "abc", "-h"});
        QCOMPARE(outcome.exit_status, std::optional(2));
        QCOMPARE(outcome.out, std::string());
    }

    // The top-level help is what argparse would print: usage block as
    // established, then the description and the option list.
    void main_help_text() {
        // parse({"-h"}) must print exactly main_help_text(). Continuation lines are indented 15
        // spaces, the width of "usage: esptool ".
        const std::string help = esptool::main_help_text();
        QCOMPARE(parse({"-h"}).out, help);
        QVERIFY(help.starts_with(
            "usage: esptool [-h]\n"
            "               [--chip {auto,esp8266,esp32,esp32s2,esp32s3beta2,esp32s3,esp32c3,"
            "esp32c6beta,esp32h2beta1,esp32h2beta2,esp32c2,esp32c6,esp32c61,esp32c5,"
            "esp32c5beta3,esp32h2,esp32h21,esp32p4,esp32h4}]\n"
            "               [--port PORT] [--baud BAUD] [--port-filter PORT_FILTER]\n"
            "               [--before {default_reset,usb_reset,no_reset,no_reset_no_sync}]\n"
            "               [--after {hard_reset,soft_reset,no_reset,no_reset_stub,"
            "watchdog_reset}]\n"
            "               [--no-stub] [--trace] [--override-vddsdio [{1.8V,1.9V,OFF}]]\n"
            "               [--connect-attempts CONNECT_ATTEMPTS]\n"
            "               {load_ram,dump_mem,read_mem,write_mem,write_flash,run,image_info,"
            "make_image,elf2image,read_mac,chip_id,flash_id,read_flash_status,"
            "write_flash_status,read_flash,verify_flash,erase_flash,erase_region,"
            "read_flash_sfdp,merge_bin,get_security_info,version}\n"
            "               ...\n"
            "\n"
            "esptool.py v4.11.0 - Espressif chips ROM Bootloader Utility\n"));
    }

    void write_flash_usage_block() {
        // Continuation lines are indented 27 spaces, the width of "usage: esptool write_flash ";
        // the block ends before the blank line usage_of cuts at.
        QCOMPARE(
            usage_of("esptool write_flash"),
            std::string(
                "usage: esptool write_flash [-h] [--erase-all]\n"
                "                           [--flash_freq {keep,80m,60m,48m,40m,30m,26m,24m,20m,"
                "16m,15m,12m}]\n"
                "                           [--flash_mode {keep,qio,qout,dio,dout}]\n"
                "                           [--flash_size {detect,keep,256KB,512KB,1MB,2MB,2MB-c1,"
                "4MB,4MB-c1,8MB,16MB,32MB,64MB,128MB}]\n"
                "                           [--spi-connection SPI_CONNECTION] [--no-progress]\n"
                "                           [--verify] [--encrypt]\n"
                "                           [--encrypt-files <address> <filename> [<address> "
                "<filename> ...]]\n"
                "                           [--ignore-flash-encryption-efuse-setting] [--force]\n"
                "                           [--compress | --no-compress] [--no-skip]\n"
                "                           <address> <filename> [<address> <filename> ...]\n"));
    }

    void no_words_parses_to_no_command() {
        // No words parse to a result with a null command, and nothing is printed.
        const Outcome outcome = parse({});
        QVERIFY(outcome.parsed);
        QCOMPARE(outcome.parsed->command, nullptr);
        QCOMPARE(outcome.out, std::string());
        QCOMPARE(outcome.err, std::string());
    }
};

// Generates main() for TestArguments with a QCoreApplication and no GUI.
QTEST_GUILESS_MAIN(TestArguments)
#include "test_arguments.moc"
