// merge_bin: the merged file against a layout the test computes from its
// inputs, and the failures that must leave no output behind.

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <sstream>

#include "esptool/base/errors.h"
#include "esptool/cli/cli.h"
#include "esptool/commands/commands.h"
#include "esptool/firmware_image.h"

namespace {

// "image:<chip id>" a valid image, "hashed:<chip id>" one with its SHA-256
// appended, "bytes:<n>" n bytes that are no image.
QByteArray input_content(const QString& kind) {
    const QString kind_name = kind.section(':', 0, 0);
    const int number = kind.section(':', 1).toInt();
    if (kind_name == "bytes") {
        QByteArray bytes(number, '\0');
        for (int i = 0; i < number; ++i) {
            bytes[i] = static_cast<char>(i * 7 + 1);
        }
        return bytes;
    }
    return esp32_family_image(static_cast<std::uint16_t>(number), kind_name == "hashed");
}

// What merge_bin must make of an input whose header it patches.
QByteArray patched(QByteArray image, const QByteArray& fields) {
    // Bytes 2 and 3 of the image are overwritten with the two bytes each test row gives as the
    // expected new flash settings.
    image.replace(2, 2, fields);
    // When byte 23 of the image is 1, the last 32 bytes are taken as a SHA-256 of everything
    // before them and are recomputed after the patch. For a 1000-byte image, bytes 0 to 967 are
    // hashed into bytes 968 to 999.
    if (image.at(23) == 1) {
        const qsizetype length = image.size() - 32;
        image.replace(length, 32,
                      QCryptographicHash::hash(image.left(length), QCryptographicHash::Sha256));
    }
    return image;
}

// Holds the outcome of one command line. fatal holds a FatalError's message and exit_status holds
// an ExitRequest's status. Both stay empty when the command returned normally.
struct Run {
    std::string out;
    std::string err;
    std::optional<std::string> fatal;
    std::optional<int> exit_status;
};

// Catches only FatalError and ExitRequest, so any other exception escapes and fails the test. The
// streams are read after the try, so output printed before a failure is still captured.
Run run_merge(const std::vector<std::string>& args) {
    Run run;
    std::ostringstream out;
    std::ostringstream err;
    try {
        esptool::run_command_line(args, out, err);
    } catch (const esptool::FatalError& error) {
        run.fatal = error.what();
    } catch (const esptool::ExitRequest& request) {
        run.exit_status = request.status();
    }
    run.out = out.str();
    run.err = err.str();
    return run;
}

// Returns "(missing)" when the file cannot be opened, so an absent output differs from an empty
// expected file instead of matching it.
QByteArray read_file(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("(missing)");
}

}  // namespace

// All rows share one temporary folder. The input names depend only on their index, so each row
// overwrites the previous row's inputs.
class MergeBinTest : public QObject {
    Q_OBJECT

    QTemporaryDir folder_;

    // The name contains a space, so the command line must carry the output path as a single word.
    QString out_path() const { return folder_.filePath("merged image.bin"); }

    // Writes the inputs ("0x1000=image:5") and returns the words that name them.
    std::vector<std::string> write_inputs(const QStringList& inputs,
                                          QList<QPair<quint32, QByteArray>>& contents) {
        // Produces two words per input, address then path, in input order. contents receives the
        // parsed address and bytes in that same order for building the expected layout.
        std::vector<std::string> words;
        for (qsizetype i = 0; i < inputs.size(); ++i) {
            // The text before "=" is parsed as hexadecimal. The word passed to the command below
            // is that original text, not the parsed number.
            const quint32 address = inputs[i].section('=', 0, 0).toUInt(nullptr, 16);
            const QByteArray content = input_content(inputs[i].section('=', 1));
            const QString path = folder_.filePath(QString("input %1.bin").arg(i));
            QFile file(path);
            // A failed or short write stops the whole test run through qFatal, rather than failing
            // only this row.
            if (!file.open(QIODevice::WriteOnly) || file.write(content) != content.size()) {
                qFatal("cannot write %s", qPrintable(path));
            }
            contents << qMakePair(address, content);
            words.push_back(inputs[i].section('=', 0, 0).toStdString());
            words.push_back(path.toStdString());
        }
        return words;
    }

  private slots:
    void initTestCase() { QVERIFY(folder_.isValid()); }

    // Removes the output before every row, so a file left by an earlier row cannot satisfy this
    // row's comparison.
    void init() { QFile::remove(out_path()); }

    void merges_data() {
        QTest::addColumn<QString>("chip");
        QTest::addColumn<QStringList>("options");
        QTest::addColumn<QStringList>("inputs");
        // Every row's offset matches its --target-offset or -t option, or is 0 when neither is
        // given. Every input address is at or above that offset.
        QTest::addColumn<quint32>("offset");     // --target-offset, as the layout needs it
        QTest::addColumn<quint32>("fill");       // --fill-flash-size in bytes; 0: none
        QTest::addColumn<int>("patched_input");  // index of the input whose header changes
        QTest::addColumn<QByteArray>("fields");  // its new bytes 2 and 3
        QTest::addColumn<QStringList>("lines");  // between the banner and "Wrote"

        // An empty field array, used together with patched_input -1, which matches no input index,
        // so every input is expected unchanged.
        const QByteArray none;
        // The first file ends at byte 100 and the second starts at 0x3000, so 0x3000 - 100 bytes
        // of 0xFF must lie between them.
        QTest::newRow("files with a gap between them")
            << "esp32c3" << QStringList{} << QStringList{"0x0=bytes:100", "0x3000=bytes:5000"} << 0u
            << 0u << -1 << none << QStringList{};
        // The expected layout is built in input order. First it is padded with 0xFF to 0x20000 and
        // the 10 bytes are placed there. Then the 4096 bytes overwrite positions 0 to 4095, which
        // gives the same bytes as a sorted merge.
        QTest::newRow("inputs out of order")
            << "esp32c3" << QStringList{} << QStringList{"0x20000=bytes:10", "0x0=bytes:4096"} << 0u
            << 0u << -1 << none << QStringList{};
        // Only input 0, the image at 0x0, gets new header bytes. The image at 0x10000 must appear
        // exactly as written.
        QTest::newRow("settings patched into the bootloader only")
            << "esp32c3"
            << QStringList{"--flash_mode", "qio", "--flash_freq", "80m", "--flash_size", "16MB"}
            << QStringList{"0x0=image:5", "0x10000=image:5"} << 0u << 0u << 0
            << QByteArray("\x00\x4f", 2) << QStringList{"Flash params set to 0x004f"};
        QTest::newRow("ESP32 bootloader at 0x1000, frequency kept")
            << "esp32" << QStringList{"-fm", "dout", "-fs", "2MB"}
            << QStringList{"0x1000=image:0", "0x8000=bytes:3072"} << 0u << 0u << 0
            << QByteArray("\x03\x10", 2) << QStringList{"Flash params set to 0x0310"};
        // patched() recomputes this image's appended digest, and the command must print a second
        // line saying it did so.
        QTest::newRow("appended digest recomputed")
            << "esp32s3" << QStringList{"-fm", "qout", "-ff", "40m", "-fs", "8MB"}
            << QStringList{"0x0=hashed:9"} << 0u << 0u << 0 << QByteArray("\x01\x30", 2)
            << QStringList{"Flash params set to 0x0130", "SHA digest in image updated"};
        QTest::newRow("keep changes nothing")
            << "esp32c3" << QStringList{} << QStringList{"0x0=image:5"} << 0u << 0u << -1 << none
            << QStringList{};
        // With patched_input -1 the input is expected byte for byte, and only the warning appears
        // between the banner and "Wrote".
        QTest::newRow("no image at the bootloader address")
            << "esp32c3" << QStringList{"-fm", "dio"} << QStringList{"0x0=bytes:64"} << 0u << 0u
            << -1 << none
            << QStringList{
                   "Warning: Image file at 0x0 doesn't look like an image file, so not "
                   "changing any flash settings."};
        QTest::newRow("image of another chip at the bootloader address")
            << "esp32c3" << QStringList{"-fm", "dio"} << QStringList{"0x0=image:9"} << 0u << 0u
            << -1 << none
            << QStringList{
                   "Warning: Image file at 0x0 is not a valid ESP32-C3 image, so not "
                   "changing any flash settings."};
        // Positions in the output are address minus 0x10000. The first input lands at 0 and the
        // second at 0x10000, so the file is 0x1000A bytes long.
        QTest::newRow("target offset") << "esp32c3" << QStringList{"--target-offset", "0x10000"}
                                       << QStringList{"0x10000=bytes:10", "0x20000=bytes:10"}
                                       << 0x10000u << 0u << -1 << none << QStringList{};
        // The fill size counts from flash address 0. With the offset at 0x1000, the output is
        // padded to 0x40000 - 0x1000 = 0x3F000 bytes.
        QTest::newRow("filled to the flash size from the offset")
            << "esp32c3" << QStringList{"-t", "0x1000", "--fill-flash-size", "256KB"}
            << QStringList{"0x1000=bytes:10"} << 0x1000u << 0x40000u << -1 << none << QStringList{};
        // The 10 bytes at 0x40000 already reach past 0x40000, so the expected size stays 0x4000A
        // and no padding is added.
        QTest::newRow("fill smaller than the files adds nothing")
            << "esp32c3" << QStringList{"--fill-flash-size", "256KB"}
            << QStringList{"0x40000=bytes:10"} << 0u << 0x40000u << -1 << none << QStringList{};
    }

    void merges() {
        QFETCH(QString, chip);
        QFETCH(QStringList, options);
        QFETCH(QStringList, inputs);
        QFETCH(quint32, offset);
        QFETCH(quint32, fill);
        QFETCH(int, patched_input);
        QFETCH(QByteArray, fields);
        QFETCH(QStringList, lines);
        QList<QPair<quint32, QByteArray>> contents;
        // --chip comes before the command name, then the row's options, then the address and path
        // pairs.
        std::vector<std::string> args = {"--chip", chip.toStdString(), "merge_bin", "-o",
                                         out_path().toStdString()};
        for (const QString& option : options) {
            args.push_back(option.toStdString());
        }
        const std::vector<std::string> pairs = write_inputs(inputs, contents);
        args.insert(args.end(), pairs.begin(), pairs.end());

        const Run run = run_merge(args);
        // A fatal error fails the row with its message. Nothing at all may go to the error stream.
        QVERIFY2(!run.fatal, run.fatal ? run.fatal->c_str() : "");
        QCOMPARE(run.err, std::string());

        QByteArray expected;
        for (int i = 0; i < contents.size(); ++i) {
            const auto& [address, content] = contents[i];
            // An input's position in the file is its address minus the target offset. Gaps before
            // it are filled with 0xFF, and replace() both overwrites and extends the array.
            const qsizetype at = address - offset;
            if (expected.size() < at) {
                expected.append(QByteArray(at - expected.size(), '\xFF'));
            }
            expected.replace(at, content.size(),
                             i == patched_input ? patched(content, fields) : content);
        }
        // Padding is appended only when the files end short of the fill size. A fill of 0 means no
        // padding.
        if (fill > 0 && expected.size() < fill - offset) {
            expected.append(QByteArray(fill - offset - expected.size(), '\xFF'));
        }
        const QByteArray merged = read_file(out_path());
        QCOMPARE(merged.size(), expected.size());
        QVERIFY(merged == expected);

        // The output ends with a newline, so splitting leaves an empty last element. The first
        // element is the banner and the next-to-last is the Wrote line.
        QStringList printed = QString::fromStdString(run.out).split('\n');
        QCOMPARE(printed.takeLast(), QString());
        QCOMPARE(printed.takeFirst(), QString(esptool::banner_line));
        // Sizes and offsets are printed in lowercase hexadecimal without leading zeros, for
        // example "Wrote 0x1000a bytes" for the target-offset row.
        QCOMPARE(printed.takeLast(), QString("Wrote 0x%1 bytes to file %2, ready to flash to "
                                             "offset 0x%3")
                                         .arg(expected.size(), 0, 16)
                                         .arg(out_path())
                                         .arg(offset, 0, 16));
        // Whatever lies between the banner and the Wrote line must equal the row's lines exactly,
        // in order.
        QCOMPARE(printed, lines);
    }

    void failures_data() {
        // %DIR% stands for the temporary folder. The words are substituted in failures() before
        // the run.
        QTest::addColumn<QStringList>("words");  // %OUT% the output, %IN% inputs 0 and 1
        QTest::addColumn<QString>("message");
        const QStringList inputs = {"0x0", "%IN0%", "0x1000", "%IN1%"};
        // The message is matched as a substring of the fatal error, so the chip list can stop
        // partway through.
        QTest::newRow("no chip")
            << QStringList{"merge_bin", "-o", "%OUT%"} + inputs
            << "Please specify the chip argument (choose from esp8266, esp32, esp32s2, "
               "esp32s3beta2, esp32s3, esp32c3,";
        QTest::newRow("a chip this engine lacks")
            << QStringList{"--chip", "esp32p4", "merge_bin", "-o", "%OUT%"} + inputs
            << "Chip esp32p4 is not supported by this engine";
        QTest::newRow("input before the target offset")
            << QStringList{"-c", "esp32", "merge_bin", "-o", "%OUT%", "-t", "0x1000"} + inputs
            << "Output file target offset is 0x1000. Input file offset 0x0 is before this.";
        // The expected text ends after ": ", so the system's reason that follows is not compared.
        QTest::newRow("output folder missing")
            << QStringList{"-c", "esp32", "merge_bin", "-o", "%DIR%/no such folder/out.bin"} +
                   inputs
            << "Could not write the output file %DIR%/no such folder/out.bin: ";
        QTest::newRow("a format this engine does not write")
            << QStringList{"-c", "esp32", "merge_bin", "-o", "%OUT%", "--format", "uf2"} + inputs
            << "merge_bin --format uf2 is not supported by this engine";
        // The first input is already written when the second fails.
        QTest::newRow("a size the chip lacks, found at the second input")
            << QStringList{"-c", "esp32", "merge_bin", "-o", "%OUT%", "-fs", "256KB"} + inputs
            << "Flash size '256KB' is not supported by this chip type.";
    }

    // The inputs are "bytes:100" at 0x0 and "image:0" at 0x1000, written before each row. pairs
    // holds address, path, address, path.
    void failures() {
        QFETCH(QStringList, words);
        QFETCH(QString, message);
        QList<QPair<quint32, QByteArray>> contents;
        const std::vector<std::string> pairs =
            write_inputs({"0x0=bytes:100", "0x1000=image:0"}, contents);
        // An earlier output is planted first, so the row can check that a failed merge leaves it
        // unchanged.
        const QByteArray old_output = "an earlier merge, to be kept";
        {
            QFile output(out_path());
            QVERIFY(output.open(QIODevice::WriteOnly));
            output.write(old_output);
        }
        // The folder's file list is taken after the planted output exists. The same list must come
        // back after the failed run.
        const QStringList before = QDir(folder_.path()).entryList(QDir::Files);
        std::vector<std::string> args;
        for (QString word : words) {
            word.replace("%OUT%", out_path()).replace("%DIR%", folder_.path());
            // pairs[1] and pairs[3] are the two input paths.
            word.replace("%IN0%", QString::fromStdString(pairs[1]));
            word.replace("%IN1%", QString::fromStdString(pairs[3]));
            args.push_back(word.toStdString());
        }

        const Run run = run_merge(args);

        // The run must end in a FatalError. On failure the captured output is shown instead.
        QVERIFY2(run.fatal, run.out.c_str());
        message.replace("%DIR%", folder_.path());
        QVERIFY2(run.fatal->find(message.toStdString()) != std::string::npos, run.fatal->c_str());
        // A "Wrote" line would mean the command claimed success before failing.
        QVERIFY2(run.out.find("Wrote") == std::string::npos, run.out.c_str());
        QCOMPARE(read_file(out_path()), old_output);
        QCOMPARE(QDir(folder_.path()).entryList(QDir::Files), before);  // no temporary left
    }
};

// Runs the test object without creating a GUI application.
QTEST_GUILESS_MAIN(MergeBinTest)
#include "test_merge_bin.moc"
