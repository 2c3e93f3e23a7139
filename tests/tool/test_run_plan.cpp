// Run plans as tables: a description of the form in, command lines out.

#include <QDir>
#include <QTest>

#include "tool/run_plan.h"

namespace {

// Every task starts with this program and the flag that makes it run esptool, not with esptool
// itself.
const QStringList WORKER = {"/opt/tolvane/tolvane_gui", "--run-esptool"};
// These are the chip, port and baud arguments that form() produces, in the order the plans emit
// them.
const QStringList BASE = {"--chip", "esp32s3", "--port", "/dev/ttyUSB0", "--baud", "921600"};
// These arguments leave the flash mode, frequency and size in the images as they are.
const QStringList KEEP = {"--flash_mode", "keep", "--flash_freq", "keep", "--flash_size", "keep"};

// Compression is on and verification off unless a caller asks otherwise.
RunForm form(bool compress = true, bool verify = false) {
    return RunForm{WORKER, "esp32s3", "/dev/ttyUSB0", "921600", compress, verify};
}

// A path as write_flash receives it for a row: absolute.
QString absolute(const QString& path) {
    // A relative path is resolved against the current directory at the time of the call, so tests
    // compare with this function, not with a fixed string.
    return QDir::current().absoluteFilePath(path);
}

}  // namespace

class RunPlanTest : public QObject {
    Q_OBJECT

  private slots:
    void flash_plans_data() {
        QTest::addColumn<RunForm>("form");
        QTest::addColumn<QList<WriteImage>>("images");
        QTest::addColumn<bool>("erase_first");
        QTest::addColumn<TaskPlan>("expected");

        const QList<WriteImage> one = {{"0x10000", "app.bin"}};
        const QList<WriteImage> three = {
            {"0x0", "boot.bin"}, {"0x8000", "parts.bin"}, {"0x10000", "my app.bin"}};
        // Compression adds -z after write_flash, and the KEEP options follow. Paths go through as
        // given, so app.bin stays relative here.
        QTest::newRow("one file, compressed")
            << form() << one << false
            << TaskPlan{WORKER + BASE + QStringList{"write_flash", "-z"} + KEEP +
                        QStringList{"0x10000", "app.bin"}};
        // With erase_first set, the plan has two tasks, erase_flash and then the write. Without
        // compression, --verify takes the place of -z.
        QTest::newRow("erase first, verify, uncompressed")
            << form(false, true) << one << true
            << TaskPlan{WORKER + BASE + QStringList{"erase_flash"},
                        WORKER + BASE + QStringList{"write_flash", "--verify"} + KEEP +
                            QStringList{"0x10000", "app.bin"}};
        // All images go into one write_flash as address/path pairs in list order. "my app.bin"
        // stays a single argument, spaces included.
        QTest::newRow("three files in one write, in their order")
            << form() << three << false
            << TaskPlan{
                   WORKER + BASE + QStringList{"write_flash", "-z"} + KEEP +
                   QStringList{"0x0", "boot.bin", "0x8000", "parts.bin", "0x10000", "my app.bin"}};
    }

    void flash_plans() {
        QFETCH(RunForm, form);
        QFETCH(QList<WriteImage>, images);
        QFETCH(bool, erase_first);
        QFETCH(TaskPlan, expected);
        QCOMPARE(flash_plan(form, images, erase_first), expected);
    }

    // Detection passes no --chip and uses chip_id, so the chip is read from the board rather than
    // named in the form.
    void detection_reads_the_chip_without_naming_one() {
        QCOMPARE((detection_plan(form())),
                 (WORKER + QStringList{"--port", "/dev/ttyUSB0", "--baud", "921600", "chip_id"}));
    }

    // The read goes to the target path plus ".partial", not to the target itself, and BackupPlan
    // reports that path. The offset is written in hex, while the size passes through as given,
    // whether "ALL" or "0x6000".
    void backup_reads_into_a_partial_file_beside_the_target() {
        const BackupPlan whole = backup_plan(form(), "/home/a/esp32s3.bin", 0, "ALL");
        QCOMPARE(whole.partial, QString("/home/a/esp32s3.bin.partial"));
        QCOMPARE(
            (whole.tasks),
            (TaskPlan{WORKER + BASE +
                      QStringList{"read_flash", "0x0", "ALL", "/home/a/esp32s3.bin.partial"}}));
        const BackupPlan part = backup_plan(form(), "/tmp/nvs.bin", 0x9000, "0x6000");
        QCOMPARE((part.tasks),
                 (TaskPlan{WORKER + BASE +
                           QStringList{"read_flash", "0x9000", "0x6000", "/tmp/nvs.bin.partial"}}));
    }

    // The table read always asks for 0xc00 bytes at the given offset. A partition write, unlike
    // flash_plan, makes its path absolute.
    void partition_plans() {
        QCOMPARE((partition_table_read_plan(form(), 0x8000, "/tmp/run/partition-table.bin")),
                 (TaskPlan{WORKER + BASE +
                           QStringList{"read_flash", "0x8000", "0xc00",
                                       "/tmp/run/partition-table.bin"}}));
        QCOMPARE((partition_erase_plan(form(), 0x9000, 0x6000)),
                 (TaskPlan{WORKER + BASE + QStringList{"erase_region", "0x9000", "0x6000"}}));
        QCOMPARE((partition_write_plan(form(), 0x110000, "spiffs.bin")),
                 (TaskPlan{WORKER + BASE + QStringList{"write_flash", "-z"} + KEEP +
                           QStringList{"0x110000", absolute("spiffs.bin")}}));
    }

    // Disabled rows are dropped. Addresses become lowercase hex text, relative paths are made
    // absolute, and absolute paths are kept as they are.
    void rows_become_images_when_enabled() {
        const FlashRows rows = {{true, 0x1000, "boot.bin"},
                                {false, 0x8000, "parts.bin"},
                                {true, 0x10000, "/abs/app.bin"}};
        const QList<WriteImage> images = row_images(rows);
        QCOMPARE(images.size(), 2);
        QCOMPARE(images.at(0).address, QString("0x1000"));
        QCOMPARE(images.at(0).path, absolute("boot.bin"));
        QCOMPARE(images.at(1).address, QString("0x10000"));
        QCOMPARE(images.at(1).path, QString("/abs/app.bin"));
    }

    void writes_around_kept_data() {
        QTest::addColumn<QList<FlashRange>>("kept");
        QTest::addColumn<QList<WriteImage>>("pieces");
        QTest::addColumn<bool>("erase_first");
        QTest::addColumn<TaskPlan>("expected");

        const QList<FlashRange> nvs = {{0x9000, 0x6000, "nvs"}};
        const QList<WriteImage> pieces = {{"0x0", "/run/piece-0.bin"},
                                          {"0xf000", "/run/piece-1.bin"}};
        const QStringList write =
            WORKER + BASE + QStringList{"write_flash", "-z"} + KEEP +
            QStringList{"0x0", "/run/piece-0.bin", "0xf000", "/run/piece-1.bin"};
        QTest::newRow("no erase: only the pieces") << nvs << pieces << false << TaskPlan{write};
        // The first erase covers the gap before nvs, 0x0..0x9000. The gap after it is erased from
        // 0xf000 with size ALL, so the flash size need not be known here.
        QTest::newRow("erase around nvs, the last region to the end")
            << nvs << pieces << true
            << TaskPlan{WORKER + BASE + QStringList{"erase_region", "0x0", "0x9000"},
                        WORKER + BASE + QStringList{"erase_region", "0xf000", "ALL"}, write};
        // With nothing kept, one erase_flash replaces the region erases.
        QTest::newRow("nothing kept: the whole flash erased")
            << QList<FlashRange>{} << pieces << true
            << TaskPlan{WORKER + BASE + QStringList{"erase_flash"}, write};
        // When every piece falls inside the kept range and there is no erase, the plan is empty:
        // not even a write_flash task.
        QTest::newRow("everything inside the kept range: no write")
            << nvs << QList<WriteImage>{} << false << TaskPlan{};
    }

    void writes_around_kept() {
        QFETCH(QList<FlashRange>, kept);
        QFETCH(QList<WriteImage>, pieces);
        QFETCH(bool, erase_first);
        QFETCH(TaskPlan, expected);
        QCOMPARE(writes_around_kept_plan(form(), kept, pieces, erase_first), expected);
    }

    // ELF files are converted into the run's folder first, each to its own
    // file; the write takes the converted ones where the ELF files were.
    void elf_conversions_data() {
        QTest::addColumn<QList<WriteImage>>("images");
        QTest::addColumn<TaskPlan>("tasks");
        QTest::addColumn<QList<WriteImage>>("written");
        // elf2image names the chip but no port or baud, since it only converts files.
        const auto convert = [](const QString& output, const QString& elf) {
            return WORKER + QStringList{"--chip", "esp32s3", "elf2image", "-o", output, elf};
        };
        const QList<WriteImage> plain = {{"0x0", "/b/boot.bin"}, {"0x10000", "/b/app.bin"}};
        QTest::newRow("no ELF: nothing to convert") << plain << TaskPlan{} << plain;
        // Each output is the run folder, then the image's 1-based position in the list, a dash,
        // and the base name with .bin. The app is second, so it becomes 2-my app.bin. ".ELF" in
        // capitals counts as an ELF, and non-ELF images get no task and keep their paths.
        QTest::newRow("an ELF row among images")
            << QList<WriteImage>{{"0x0", "/b/boot.bin"}, {"0x10000", "/b/my app.ELF"}}
            << TaskPlan{convert("/run/2-my app.bin", "/b/my app.ELF")}
            << QList<WriteImage>{{"0x0", "/b/boot.bin"}, {"0x10000", "/run/2-my app.bin"}};
        // Numbering by position keeps two app.elf files from different folders apart: they become
        // 1-app.bin and 2-app.bin.
        QTest::newRow("two ELF files of one name")
            << QList<WriteImage>{{"0x10000", "/a/app.elf"}, {"0x110000", "/b/app.elf"}}
            << TaskPlan{convert("/run/1-app.bin", "/a/app.elf"),
                        convert("/run/2-app.bin", "/b/app.elf")}
            << QList<WriteImage>{{"0x10000", "/run/1-app.bin"}, {"0x110000", "/run/2-app.bin"}};
    }
    void elf_conversions() {
        QFETCH(QList<WriteImage>, images);
        QFETCH(TaskPlan, tasks);
        QFETCH(QList<WriteImage>, written);
        const ElfConversionPlan plan = elf_conversion_plan(form(), images, "/run");
        QCOMPARE(plan.tasks, tasks);
        QCOMPARE(plan.images.size(), written.size());
        for (qsizetype index = 0; index < written.size(); ++index) {
            QCOMPARE(plan.images.at(index).address, written.at(index).address);
            QCOMPARE(plan.images.at(index).path, written.at(index).path);
        }
    }

    // merge_bin takes only the enabled rows, names the chip but no port, and writes raw output
    // with the KEEP settings.
    void merge_and_monitor() {
        QCOMPARE((merge_plan(form(), "/tmp/merged.bin",
                             {{true, 0x0, "/b/boot.bin"}, {false, 0x8000, "/b/p.bin"}})),
                 (TaskPlan{WORKER + QStringList{"--chip", "esp32s3", "merge_bin", "-o",
                                                "/tmp/merged.bin", "--flash_mode", "keep",
                                                "--flash_freq", "keep", "--flash_size", "keep",
                                                "--format", "raw", "0x0", "/b/boot.bin"}}));
        // Board info is two tasks, flash_id and then get_security_info, each with port and baud
        // but no chip.
        QCOMPARE(board_info_plan(form()),
                 (TaskPlan{
                     WORKER + QStringList{"--port", "/dev/ttyUSB0", "--baud", "921600", "flash_id"},
                     WORKER + QStringList{"--port", "/dev/ttyUSB0", "--baud", "921600",
                                          "get_security_info"}}));
        // The monitor uses its own baud, 115200, in place of the form's 921600, and passing true
        // adds --reset.
        QCOMPARE((monitor_plan(form(), "115200", true)),
                 (WORKER +
                  QStringList{"--port", "/dev/ttyUSB0", "--baud", "115200", "monitor", "--reset"}));
    }

    // The stage comes from the command word, whatever options stand before it. A command that is
    // not listed, such as version, falls back to Flash.
    void stages_of_command_lines_data() {
        QTest::addColumn<QStringList>("task");
        QTest::addColumn<RunStage>("stage");
        QTest::addColumn<QString>("text");
        QTest::newRow("erase_flash")
            << (BASE + QStringList{"erase_flash"}) << RunStage::Erase << "erase";
        QTest::newRow("erase_region")
            << (BASE + QStringList{"erase_region", "0x0", "0x1000"}) << RunStage::Erase << "erase";
        QTest::newRow("write_flash")
            << (BASE + QStringList{"write_flash", "0x0", "a.bin"}) << RunStage::Flash << "flash";
        QTest::newRow("read_flash") << (BASE + QStringList{"read_flash", "0x0", "ALL", "b.bin"})
                                    << RunStage::Read << "read";
        QTest::newRow("merge_bin") << QStringList{"--chip", "esp32", "merge_bin", "-o", "m.bin"}
                                   << RunStage::Merge << "merge";
        QTest::newRow("elf2image") << QStringList{"--chip", "esp32", "elf2image", "a.elf"}
                                   << RunStage::Convert << "convert";
        QTest::newRow("flash_id") << QStringList{"--port", "p", "flash_id"} << RunStage::Inspect
                                  << "inspect";
        QTest::newRow("get_security_info")
            << QStringList{"--port", "p", "get_security_info"} << RunStage::Inspect << "inspect";
        QTest::newRow("anything else runs as a flash")
            << QStringList{"version"} << RunStage::Flash << "flash";
    }

    void stages_of_command_lines() {
        QFETCH(QStringList, task);
        QFETCH(RunStage, stage);
        QFETCH(QString, text);
        QCOMPARE(stage_of(task), stage);
        QCOMPARE(stage_text(stage), text);
    }

    // None maps to empty text. Detect has the text "detect", although no command word in the table
    // above maps to it.
    void the_runners_own_stage_texts() {
        QCOMPARE(stage_text(RunStage::None), QString());
        QCOMPARE(stage_text(RunStage::Detect), QString("detect"));
    }
};

// The .moc include is needed because the Q_OBJECT test class is declared in this .cpp file.
QTEST_GUILESS_MAIN(RunPlanTest)
#include "test_run_plan.moc"
