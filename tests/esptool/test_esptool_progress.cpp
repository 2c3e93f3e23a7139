// The progress every long command reports (erase, write, verify, read) as
// data, and esptool's progress lines made of it.

#include <QTemporaryDir>
#include <QTest>

#include <sstream>

#include "chip_run.h"
#include "esptool/commands/commands.h"
#include "esptool/commands/progress.h"

using esptool::ProgressStage;

// A command run against a chip, and progress reported by hand.
using Step =
    std::function<void(const esptool::ConnectOptions&, esptool::ProgressListener&, std::ostream&)>;
using Report = std::function<void(esptool::ProgressListener&)>;
// Registering Step and Report as metatypes lets them serve as QTest data columns, so a row can
// carry a lambda and the test slot can take it back with QFETCH.
Q_DECLARE_METATYPE(Step)
Q_DECLARE_METATYPE(Report)

namespace {

// Gives the lowercase word that starts each recorded stage string. The return after the switch
// keeps every path returning a value, and is reached only for a value outside the four stages.
const char* stage_name(ProgressStage stage) {
    switch (stage) {
        case ProgressStage::erasing:
            return "erasing";
        case ProgressStage::writing:
            return "writing";
        case ProgressStage::verifying:
            return "verifying";
        case ProgressStage::reading:
            return "reading";
    }
    return "?";
}

// Records each stage as "<stage> 0x<address>" and checks the order of the
// calls as it goes: advances only inside a stage, never backwards, never
// past the total; a stage that advances reaches its total.
class RecordingListener : public esptool::ProgressListener {
  public:
    // One entry per started() call, in call order, such as "writing 0x00010000" for a write at
    // 0x10000.
    QStringList stages;
    // Breaks in the call order, in the order they were found. When any are present, stages_of
    // returns these instead of stages, so the failing comparison prints them.
    QStringList faults;

    // A second started() before finished() counts as a fault, but the stage is still recorded.
    // Resetting total_ and position_ makes the checks in advanced() start again from zero for the
    // new stage.
    void started(ProgressStage stage, std::uint32_t flash_address, std::uint64_t total) override {
        if (open_) {
            faults << "started inside a stage";
        }
        stages << QString("%1 0x%2").arg(stage_name(stage)).arg(flash_address, 8, 16, QChar('0'));
        open_ = true;
        total_ = total;
        position_ = 0;
    }

    void advanced(std::uint64_t position, std::uint32_t) override {
        // A closed stage is reopened here. It is a fault only when nothing had advanced yet
        // (position_ 0) or the last stage had reached its total; a stage closed partway, such as
        // at 1 of 2, may resume.
        if (!open_) {
            // A write in runs goes on after finished(), under its total.
            if (position_ == 0 || position_ == total_) {
                faults << "advanced outside a stage";
            }
            open_ = true;
        }
        // Positions may repeat but never fall back, never be zero and never pass the total. For
        // example, with total 3, advancing to 4 after 3 records "position 4 after 3, of 3".
        if (position < position_ || position == 0 || position > total_) {
            faults
                << QString("position %1 after %2, of %3").arg(position).arg(position_).arg(total_);
        }
        position_ = position;
    }

    // Only open_ is cleared: total_ and position_ stay, so advanced() can tell whether a run is
    // resuming and check_complete() can see where the last stage stopped.
    void finished() override {
        if (!open_) {
            faults << "finished twice";
        }
        open_ = false;
    }

    // After the command: every stage ended, and each one that advanced got
    // to its end.
    void check_complete() {
        // Set only when the last started() or resumed advance had no finished() after it.
        if (open_) {
            faults << "a stage never finished";
        }
        // A position of 0 means the stage never advanced, as an erase reports, and is accepted.
        // Stopping at 32768 of 40000 would record "stopped at 32768 of 40000".
        if (position_ != 0 && position_ != total_) {
            faults << QString("stopped at %1 of %2").arg(position_).arg(total_);
        }
    }

  private:
    bool open_ = false;
    std::uint64_t total_ = 0;
    std::uint64_t position_ = 0;
};

// Feeds the hand-made calls in report to EsptoolProgressLines and returns everything it wrote.
// in_place selects the terminal form, which rewrites one line with carriage returns.
std::string lines_of(bool in_place, const Report& report) {
    std::ostringstream out;
    esptool::EsptoolProgressLines lines(out, in_place);
    report(lines);
    return out.str();
}

}  // namespace

class TestEsptoolProgress : public QObject {
    Q_OBJECT

    QTemporaryDir directory_;

    // Writes size bytes from random_bytes into the test's shared temporary directory under name,
    // and returns what write_test_file gives back for it.
    std::string image_file(const QString& name, qsizetype size) {
        return write_test_file(directory_, name, random_bytes(size, 11));
    }

    // Runs `command` on a fresh simulated `key`, after `before` (whose
    // progress is not recorded), and returns the stages it reported.
    QStringList stages_of(const std::string& key, const Step& before, const Step& command) {
        auto chip = started_chip(key);
        esptool::ConnectOptions options = connect_to(*chip);
        // The same options serve both runs below, so each connects to the chip this call started,
        // with no reset after the command.
        options.after = esptool::AfterReset::no_reset;
        if (before) {
            // Progress from the preparing step goes to run's own listener and is not recorded. If
            // it fails, one entry with the error replaces the stages, and the output is logged as
            // a warning.
            const Outcome prepared =
                run([&](esptool::ProgressListener& progress, std::ostream& out) {
                    before(options, progress, out);
                });
            if (!prepared.error.empty()) {
                qWarning("%s", prepared.output.c_str());
                return {"preparing failed: " + QString::fromStdString(prepared.error)};
            }
        }
        RecordingListener recorder;
        // The listener that run supplies is ignored; the command reports to the recorder instead.
        const Outcome outcome = run([&](esptool::ProgressListener&, std::ostream& out) {
            command(options, recorder, out);
        });
        if (!outcome.error.empty()) {
            qWarning("%s", outcome.output.c_str());
            return {"failed: " + QString::fromStdString(outcome.error)};
        }
        recorder.check_complete();
        // A run with any fault returns the faults, so the comparison fails and shows them rather
        // than passing on stages that look right.
        return recorder.faults.isEmpty() ? recorder.stages : recorder.faults;
    }

  private slots:
    void initTestCase() { QVERIFY(directory_.isValid()); }

    // Each row gives a chip key, an optional preparing step, the command whose progress is
    // recorded, and the stages it should report with their start addresses.
    void every_long_command_reports_its_stages_data() {
        QTest::addColumn<QString>("key");
        QTest::addColumn<Step>("before");
        QTest::addColumn<Step>("command");
        QTest::addColumn<QStringList>("stages");

        esptool::WriteFlashOptions app;
        // A single 40000-byte image at 0x10000. Every write row below expects the stage address
        // 0x00010000 from it.
        app.images = {{0x10000, image_file("app.bin", 40000)}};
        const Step write_app = [app](const esptool::ConnectOptions& options,
                                     esptool::ProgressListener& progress, std::ostream& out) {
            esptool::write_flash(options, app, progress, out);
        };
        // Copies of app that differ in one option, each captured by value in its own lambda.
        esptool::WriteFlashOptions erase_all_first = app;
        erase_all_first.erase_all = true;
        esptool::WriteFlashOptions app_plain = app;
        app_plain.compress = false;

        QTest::newRow("write through the ROM")
            << "esp32s3" << Step() << write_app
            << QStringList{"writing 0x00010000", "verifying 0x00010000"};
        QTest::newRow("plain write through the ROM")
            << "esp32" << Step()
            << Step([app_plain](const esptool::ConnectOptions& options,
                                esptool::ProgressListener& progress, std::ostream& out) {
                   esptool::write_flash(options, app_plain, progress, out);
               })
            << QStringList{"writing 0x00010000", "verifying 0x00010000"};
        // The stub's writes are then checked through the ROM loader.
        QTest::newRow("write through the stub")
            << "esp32c3" << Step() << write_app
            << QStringList{"writing 0x00010000", "verifying 0x00010000"};
        QTest::newRow("write after erasing all")
            << "esp32s3" << Step()
            << Step([erase_all_first](const esptool::ConnectOptions& options,
                                      esptool::ProgressListener& progress, std::ostream& out) {
                   esptool::write_flash(options, erase_all_first, progress, out);
               })
            << QStringList{"erasing 0x00000000", "writing 0x00010000", "verifying 0x00010000"};
        // The MD5 of every piece matched: that was the check.
        QTest::newRow("write of what the flash holds")
            << "esp32s3" << write_app << write_app << QStringList{"writing 0x00010000"};
        // The preparing write puts the same image in flash first, so verify_flash reports only its
        // verifying stage.
        QTest::newRow("verify") << "esp32s3" << write_app
                                << Step([app](const esptool::ConnectOptions& options,
                                              esptool::ProgressListener& progress,
                                              std::ostream& out) {
                                       esptool::verify_flash(options, app, progress, out);
                                   })
                                << QStringList{"verifying 0x00010000"};
        // The ROM and stub rows differ only in the chip key; both expect a single erase from
        // address 0.
        QTest::newRow("erase_flash through the ROM")
            << "esp32s3" << Step()
            << Step([](const esptool::ConnectOptions& options, esptool::ProgressListener& progress,
                       std::ostream& out) { esptool::erase_flash(options, {}, progress, out); })
            << QStringList{"erasing 0x00000000"};
        QTest::newRow("erase_flash through the stub")
            << "esp32c6" << Step()
            << Step([](const esptool::ConnectOptions& options, esptool::ProgressListener& progress,
                       std::ostream& out) { esptool::erase_flash(options, {}, progress, out); })
            << QStringList{"erasing 0x00000000"};
        QTest::newRow("erase_region")
            << "esp32s3" << Step()
            << Step([](const esptool::ConnectOptions& options, esptool::ProgressListener& progress,
                       std::ostream& out) {
                   // The stage carries the region's start, 0x20000.
                   esptool::erase_region(options, {0x20000, 0x4000}, progress, out);
               })
            << QStringList{"erasing 0x00020000"};
        const std::string dump = directory_.filePath("dump.bin").toStdString();
        QTest::newRow("read_flash")
            << "esp32c3" << write_app
            << Step([dump](const esptool::ConnectOptions& options,
                           esptool::ProgressListener& progress, std::ostream& out) {
                   // Reads back into dump.bin from 0x10000, where the preparing write placed the
                   // image.
                   esptool::read_flash(options, {0x10000, 0x28000, dump}, progress, out);
               })
            << QStringList{"reading 0x00010000"};
    }

    void every_long_command_reports_its_stages() {
        QFETCH(QString, key);
        QFETCH(Step, before);
        QFETCH(Step, command);
        QFETCH(QStringList, stages);
        QCOMPARE(stages_of(key.toStdString(), before, command), stages);
    }

    // Each row gives the terminal flag, a series of hand-made listener calls, and the exact text
    // EsptoolProgressLines should write for them.
    void esptools_lines_data() {
        QTest::addColumn<bool>("in_place");
        QTest::addColumn<Report>("report");
        QTest::addColumn<QString>("lines");

        // With total 3, the percentages shown are 1/3, 2/3 and 3/3 rounded down: 33, 66 and 100.
        // The address on each line is the second argument of advanced().
        const Report three_blocks = [](esptool::ProgressListener& progress) {
            progress.started(ProgressStage::writing, 0x1000, 3);
            progress.advanced(1, 0x1000);
            progress.advanced(2, 0x1400);
            progress.advanced(3, 0x1800);
            progress.finished();
        };
        QTest::newRow("writing") << false << three_blocks
                                 << "Writing at 0x00001000... (33 %)\n"
                                    "Writing at 0x00001400... (66 %)\n"
                                    "Writing at 0x00001800... (100 %)\n";
        // In place, each line starts with a carriage return to overwrite the one before, and a
        // single newline comes only at finished().
        QTest::newRow("writing on a terminal") << true << three_blocks
                                               << "\rWriting at 0x00001000... (33 %)"
                                                  "\rWriting at 0x00001400... (66 %)"
                                                  "\rWriting at 0x00001800... (100 %)\n";
        // With total 300, block 1 gives 0 % and is shown, block 2 is still 0 % and prints nothing,
        // and block 3 reaches 1 %. No finished() is called, so no final line follows.
        QTest::newRow("one line per percent")
            << false << Report([](esptool::ProgressListener& progress) {
                   progress.started(ProgressStage::writing, 0, 300);
                   for (std::uint64_t block = 1; block <= 3; ++block) {
                       progress.advanced(block, static_cast<std::uint32_t>(block * 0x400));
                   }
               })
            << "Writing at 0x00000400... (0 %)\n"
               "Writing at 0x00000c00... (1 %)\n";
        // Each run's line is ended before the run's summary line.
        QTest::newRow("runs on a terminal")
            << true << Report([](esptool::ProgressListener& progress) {
                   // finished() at 1 of 2 ends the 50 % line with a newline. The resumed advance
                   // then starts a new line, which the second finished() ends.
                   progress.started(ProgressStage::writing, 0, 2);
                   progress.advanced(1, 0);
                   progress.finished();
                   progress.advanced(2, 0x8000);
                   progress.finished();
               })
            << "\rWriting at 0x00000000... (50 %)\n"
               "\rWriting at 0x00008000... (100 %)\n";
        // Only positions that reach a new 64 KiB step print, and each line shows the byte count
        // rather than the address. So 0x10000 prints 65536 (33 %), while 0x8000 and 0x18000 stay
        // silent; 0x30000 of 0x30000 prints 196608 (100 %).
        const Report reading = [](esptool::ProgressListener& progress) {
            progress.started(ProgressStage::reading, 0x10000, 0x30000);
            for (std::uint64_t done : {0x8000, 0x10000, 0x18000, 0x20000, 0x30000}) {
                progress.advanced(done, static_cast<std::uint32_t>(0x10000 + done));
            }
            progress.finished();
        };
        // A line per 64 KiB and at the end, on a terminal too.
        QTest::newRow("reading") << false << reading
                                 << "65536 (33 %)\n131072 (66 %)\n196608 (100 %)\n";
        // Reading lines each end with a newline even in place, so the output matches the row
        // above.
        QTest::newRow("reading on a terminal")
            << true << reading << "65536 (33 %)\n131072 (66 %)\n196608 (100 %)\n";
        // Their lines are the commands' own.
        QTest::newRow("erasing and verifying")
            << true << Report([](esptool::ProgressListener& progress) {
                   // Neither erasing nor verifying writes anything here, whether or not they
                   // advance.
                   progress.started(ProgressStage::erasing, 0, 0x400000);
                   progress.finished();
                   progress.started(ProgressStage::verifying, 0x10000, 4096);
                   progress.finished();
               })
            << "";
    }

    void esptools_lines() {
        QFETCH(bool, in_place);
        QFETCH(Report, report);
        QFETCH(QString, lines);
        QCOMPARE(QString::fromStdString(lines_of(in_place, report)), lines);
    }
};

// Runs the tests without a GUI application object, which none of these slots needs.
QTEST_GUILESS_MAIN(TestEsptoolProgress)
#include "test_esptool_progress.moc"
