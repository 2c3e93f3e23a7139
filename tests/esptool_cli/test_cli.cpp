/*
 * Tests the esptool command-line front end by passing argument vectors to run_command_line with
 * in-memory output streams and a command table, then checking what came back. The run helper turns
 * each call into a Run record holding the exit status, the fatal message and both stream texts.
 * The last_call global shows whether a table entry ran and what options it got, and
 * failure_to_throw makes an entry fail. init clears failure_to_throw before every test, and run
 * clears last_call before every call, so neither can leak from one check into the next.
 */
#include <QTemporaryFile>
#include <QtTest>

#include <sstream>

#include "esptool/base/errors.h"
#include "esptool/cli/arguments.h"
#include "esptool/cli/cli.h"
#include "recording_commands.h"

namespace {

// Outcome of one command line. exit_status is set only when ExitRequest escaped and fatal only
// when FatalError escaped, so both empty means the command returned normally.
struct Run {
    std::optional<int> exit_status;
    std::optional<std::string> fatal;
    std::string out;
    std::string err;
};

// The default table is recording_commands(), and terminal false selects the newline-per-update
// progress style checked in progress_becomes_esptools_lines.
Run run(const std::vector<std::string>& args,
        const esptool::CommandTable& commands = recording_commands(), bool terminal = false) {
    // Cleared first so that QVERIFY(!last_call) after this call proves that this call reached no
    // table entry.
    last_call.reset();
    Run result;
    std::ostringstream out;
    std::ostringstream err;
    // Any other exception type escapes run and fails the test instead of being recorded.
    try {
        esptool::run_command_line(args, out, err, commands, terminal);
    } catch (const esptool::ExitRequest& request) {
        result.exit_status = request.status();
    } catch (const esptool::FatalError& error) {
        result.fatal = error.what();
    }
    // The streams are read after the try, so text written before an exception is still compared.
    result.out = out.str();
    result.err = err.str();
    return result;
}

}  // namespace

class TestCli : public QObject {
    Q_OBJECT

  private slots:
    // Qt Test calls init before each test function, so only fatal_error_of_acommand_propagates
    // runs with a failure armed.
    void init() { failure_to_throw.reset(); }

    // esptool with no words: version line and full help on stdout, status 1.
    void no_words_prints_version_line_and_help() {
        const Run result = run({});
        QCOMPARE(result.exit_status, std::optional(1));
        // The expected text is the version line, one newline, then the help text exactly as
        // main_help_text returns it.
        const std::string expected =
            std::string(version_first_line).append("\n").append(esptool::main_help_text());
        QCOMPARE(result.out, expected);
        QCOMPARE(result.err, std::string());
        QVERIFY(!last_call);
    }

    void global_options_without_command_also_print_help() {
        // Global options alone still count as no command, so this gives the same status 1 and help
        // as an empty line.
        const Run result = run({"--port", "/dev/ttyUSB0", "--chip", "esp32p4"});
        QCOMPARE(result.exit_status, std::optional(1));
        QVERIFY(result.out.find("usage: esptool [-h]") != std::string::npos);
    }

    void version() {
        const Run result = run({"version"});
        // Unlike the empty line, an explicit version command returns normally with no ExitRequest.
        QCOMPARE(result.exit_status, std::nullopt);
        const std::string expected = std::string(version_first_line).append("\n4.11.0\n");
        QCOMPARE(result.out, expected);
    }

    // Qt Test runs commands_receive_their_options once per row here, and QFETCH reads that row's
    // words and command columns.
    void commands_receive_their_options_data() {
        QTest::addColumn<QStringList>("words");
        QTest::addColumn<QString>("command");
        QTest::newRow("chip_id") << QStringList{"-p", "/dev/ttyUSB0", "chip_id"} << "chip_id";
        QTest::newRow("read_mac") << QStringList{"-p", "/dev/ttyUSB0", "read_mac"} << "read_mac";
        QTest::newRow("flash_id") << QStringList{"-p", "/dev/ttyUSB0", "flash_id"} << "flash_id";
        QTest::newRow("erase_flash")
            << QStringList{"-p", "/dev/ttyUSB0", "erase_flash"} << "erase_flash";
        QTest::newRow("erase_region")
            << QStringList{"-p", "/dev/ttyUSB0", "erase_region", "0x1000", "0x2000"}
            << "erase_region";
        QTest::newRow("read_flash")
            << QStringList{"-p", "/dev/ttyUSB0", "read_flash", "0", "0x1000", "dump.bin"}
            << "read_flash";
    }

    void commands_receive_their_options() {
        QFETCH(QStringList, words);
        QFETCH(QString, command);
        // QStringList rows become the std::vector<std::string> that run takes.
        std::vector<std::string> args;
        for (const auto& word : words) {
            args.push_back(word.toStdString());
        }
        const Run result = run(args);
        QCOMPARE(result.exit_status, std::nullopt);
        QVERIFY(last_call);
        QCOMPARE(QString::fromStdString(last_call->command), command);
        // The short option -p must reach connect.port for every row.
        QCOMPARE(last_call->connect.port, std::string("/dev/ttyUSB0"));
    }

    void write_flash_receives_images_and_options() {
        // The image must exist on disk because argument parsing rejects missing paths (see
        // argument_error_runs_no_command). QTemporaryFile keeps the file until the end of the
        // scope.
        QTemporaryFile image;
        QVERIFY(image.open());
        image.write(QByteArray(64, '\0'));
        image.close();
        const std::string path = image.fileName().toStdString();
        // The chip is given as "ESP32-S3" but must resolve to key "esp32s3". -b sets the baud, and
        // -u must leave compress false.
        const Run result = run({"--chip", "ESP32-S3", "-b", "921600", "--after", "no_reset",
                                "write_flash", "-u", "--flash_size", "4MB", "0x10000", path});
        QCOMPARE(result.exit_status, std::nullopt);
        QVERIFY(last_call);
        QCOMPARE(last_call->command, std::string("write_flash"));
        QVERIFY(last_call->connect.chip != nullptr);
        QCOMPARE(std::string(last_call->connect.chip->key), std::string("esp32s3"));
        QCOMPARE(last_call->connect.baud, 921600u);
        QCOMPARE(last_call->connect.after, esptool::AfterReset::no_reset);
        QCOMPARE(last_call->write.compress, false);
        QCOMPARE(last_call->write.flash.size.text(), std::string("4MB"));
        QCOMPARE(last_call->write.images.size(), std::size_t(1));
        QCOMPARE(last_call->write.images[0].address, 0x10000u);
        QCOMPARE(last_call->write.images[0].path, path);
    }

    void erase_region_and_read_flash_receive_their_options() {
        // A size of ALL yields an empty erase.size rather than a number.
        Run result = run({"erase_region", "0x3000", "ALL"});
        QCOMPARE(result.exit_status, std::nullopt);
        QVERIFY(last_call);
        QCOMPARE(last_call->erase.address, 0x3000u);
        QCOMPARE(last_call->erase.size, std::nullopt);

        // The address is hexadecimal and the size is decimal, and both must parse. run resets
        // last_call, so these checks see only this call.
        result = run({"read_flash", "0x20000", "4096", "dump.bin"});
        QCOMPARE(result.exit_status, std::nullopt);
        QVERIFY(last_call);
        QCOMPARE(last_call->read.address, 0x20000u);
        QCOMPARE(last_call->read.size, 4096u);
        QCOMPARE(last_call->read.path, std::string("dump.bin"));
    }

    void verify_flash_receives_its_images() {
        QTemporaryFile image;
        QVERIFY(image.open());
        image.write(QByteArray(64, '\0'));
        image.close();
        const std::string path = image.fileName().toStdString();
        // verify_flash fills the same write.images list that write_flash uses.
        const Run result = run({"verify_flash", "0x8000", path});
        QCOMPARE(result.exit_status, std::nullopt);
        QVERIFY(last_call);
        QCOMPARE(last_call->command, std::string("verify_flash"));
        QCOMPARE(last_call->write.images.size(), std::size_t(1));
        QCOMPARE(last_call->write.images[0].address, 0x8000u);
        QCOMPARE(last_call->write.images[0].path, path);
    }

    // The progress a command reports reaches the output as esptool's lines,
    // overwriting each other on a terminal.
    void progress_becomes_esptools_lines_data() {
        // Four advances of four blocks give 25, 50, 75 and 100 %, at 0x10000 + block*0x400 for
        // blocks 0 to 3. started itself prints nothing. On a pipe each update ends in a newline,
        // while on a terminal each begins with \r and only the last ends in a newline.
        QTest::addColumn<bool>("terminal");
        QTest::addColumn<QString>("lines");
        QTest::newRow("pipe") << false
                              << "Writing at 0x00010000... (25 %)\n"
                                 "Writing at 0x00010400... (50 %)\n"
                                 "Writing at 0x00010800... (75 %)\n"
                                 "Writing at 0x00010c00... (100 %)\n";
        QTest::newRow("terminal") << true
                                  << "\rWriting at 0x00010000... (25 %)"
                                     "\rWriting at 0x00010400... (50 %)"
                                     "\rWriting at 0x00010800... (75 %)"
                                     "\rWriting at 0x00010c00... (100 %)\n";
    }

    void progress_becomes_esptools_lines() {
        QFETCH(bool, terminal);
        QFETCH(QString, lines);
        // A copy of the table in which only write_flash is replaced, by a lambda that reports
        // progress instead of recording its call.
        esptool::CommandTable commands = recording_commands();
        for (esptool::CommandEntry& command : commands) {
            if (command.name == "write_flash") {
                command.run = [](const esptool::CommandCall& call) {
                    call.progress.started(esptool::ProgressStage::writing, 0x10000, 4);
                    for (std::uint32_t block = 0; block < 4; ++block) {
                        call.progress.advanced(block + 1, 0x10000 + block * 0x400);
                    }
                    call.progress.finished();
                };
            }
        }
        // An empty file is enough, since only its existence is checked.
        QTemporaryFile image;
        QVERIFY(image.open());
        const Run result =
            run({"write_flash", "0x10000", image.fileName().toStdString()}, commands, terminal);
        QCOMPARE(result.exit_status, std::nullopt);
        QCOMPARE(QString::fromStdString(result.out), lines);
    }

    // The refusal names the commands of the table, whatever they are.
    void unsupported_command_names_what_the_table_runs() {
        // A table with only three entries. The expected refusal lists them in table order, as "a,
        // b and c".
        esptool::CommandTable commands;
        for (const esptool::CommandEntry& command : recording_commands()) {
            if (command.name == "version" || command.name == "chip_id" ||
                command.name == "flash_id") {
                commands.push_back(command);
            }
        }
        // read_mac passes argument parsing but has no entry, so the result is a FatalError and not
        // an exit status.
        const Run result = run({"-p", "/dev/ttyUSB0", "read_mac"}, commands);
        QCOMPARE(result.fatal,
                 std::optional<std::string>("The read_mac command is not supported by this "
                                            "engine, which runs version, chip_id and flash_id."));
        QVERIFY(!last_call);
    }

    void argument_error_runs_no_command() {
        // A missing image gives status 2 and an argparse-style message on err. Only the message's
        // tail is compared, so any usage text before it is not constrained.
        const Run result = run({"write_flash", "0x1000", "/nonexistent/app.bin"});
        QCOMPARE(result.exit_status, std::optional(2));
        QVERIFY(result.err.ends_with(
            "esptool write_flash: error: argument <address> <filename>: [Errno 2] No such file "
            "or directory: '/nonexistent/app.bin'\n"));
        QCOMPARE(result.out, std::string());
        QVERIFY(!last_call);
    }

    void unsupported_command_runs_nothing() {
        const Run result = run({"read_flash_status"});
        QVERIFY(result.fatal);
        QVERIFY(result.fatal->find("not supported by this engine") != std::string::npos);
        QVERIFY(!last_call);
    }

    void fatal_error_of_acommand_propagates() {
        // The test expects this text back unchanged as the FatalError message.
        failure_to_throw = "Failed to connect to ESP32-S3: No serial data received.";
        const Run result = run({"-p", "/dev/ttyUSB0", "chip_id"});
        QCOMPARE(result.fatal, failure_to_throw);
    }

    void help_runs_nothing() {
        // -h after a command prints that command's help and exits with status 0.
        const Run result = run({"chip_id", "-h"});
        QCOMPARE(result.exit_status, std::optional(0));
        QCOMPARE(result.out, std::string("usage: esptool chip_id [-h]\n\noptions:\n"
                                         "  -h, --help  show this help message and exit\n"));
        QVERIFY(!last_call);
    }
};

// QTEST_GUILESS_MAIN supplies main without a GUI application. The .moc include is needed because
// the Q_OBJECT class is defined in this .cpp file.
QTEST_GUILESS_MAIN(TestCli)
#include "test_cli.moc"
