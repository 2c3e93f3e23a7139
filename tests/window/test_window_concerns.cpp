// The window's concerns by themselves: board care and the file table run
// their requests through a RunHost that records the runs, with no window
// and no process; a run's follow-up steps and files are its own.

#include <QComboBox>
#include <QFile>
#include <QLineEdit>
#include <QPushButton>
#include <QSettings>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include "support/window_fakes.h"
#include "window/board_care.h"
#include "window/file_table.h"
#include "window/network_port_list.h"

namespace {

// The tool words every expected task starts with.
const QStringList TOOL = {"esptool"};

// Keeps the runs it is asked to start; says "busy" when told to.
struct RecordingHost {
    // Chip esp32c3, port /dev/ttyUSB0 and baud 460800 are the values the expected task words below
    // are built from.
    RunForm form{TOOL, "esp32c3", "/dev/ttyUSB0", "460800", true, false};
    bool busy = false;
    std::vector<std::unique_ptr<Run>> runs;
    QStringList log;

    // The callbacks capture this, so the recorder must outlive any concern built from the host; a
    // test can change form or busy afterwards and the concern sees the change.
    RunHost host() {
        RunHost host;
        host.form = [this] { return form; };
        host.busy = [this] { return busy; };
        // start refuses while busy and otherwise keeps the run, so a test can take its tasks and
        // call its follow-ups by hand.
        host.start = [this](std::unique_ptr<Run> run) {
            if (busy) {
                return false;
            }
            runs.push_back(std::move(run));
            return true;
        };
        host.log = [this](const QString& text) { log << text; };
        host.restart_log = [this] { log.clear(); };
        host.reset_progress = [] {};
        return host;
    }
};

// QVERIFY in this void helper returns only from the helper, so a failed open is reported but the
// test goes on.
void write_file(const QString& path, const QByteArray& bytes) {
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(bytes);
}

}  // namespace

class WindowConcernsTest : public QObject {
    Q_OBJECT

  private slots:
    // The run reads into the partial file; only its follow-up makes the
    // backup, and a failed run takes the partial file away.
    void backup_run_owns_its_partial_file_data() {
        QTest::addColumn<bool>("read_succeeds");
        QTest::newRow("read succeeds: renamed") << true;
        QTest::newRow("read fails: nothing left") << false;
    }

    void backup_run_owns_its_partial_file() {
        QFETCH(bool, read_succeeds);
        QTemporaryDir directory;
        const QString target = directory.filePath("board.bin");
        RecordingHost recorder;
        FakePrompts prompts;
        prompts.file_to_save = target;
        BoardCare care(recorder.host(), prompts, nullptr);

        // Earlier output gives the care the chip and MAC it builds the suggested name from.
        care.note_output("Chip is ESP32-C3\nMAC: 24:0A:C4:12:34:56\n");
        care.back_up_flash();
        // The third |-separated field of the first prompt is the suggested name: esp32c3, the MAC
        // without colons in lower case, and today's ISO date.
        QCOMPARE(prompts.shown.value(0).section('|', 2, 2),
                 "esp32c3_240ac4123456_" + QDate::currentDate().toString(Qt::ISODate) + ".bin");
        QCOMPARE(recorder.runs.size(), size_t(1));
        Run& run = *recorder.runs.front();
        const TaskPlan expected = {TOOL + QStringList{"--chip", "esp32c3", "--port", "/dev/ttyUSB0",
                                                      "--baud", "460800", "read_flash", "0x0",
                                                      "ALL", target + ".partial"}};
        QCOMPARE(run.take_tasks(), expected);

        // "flash bytes" is 11 bytes, the size checked once the follow-up has renamed it.
        write_file(target + ".partial", "flash bytes");  // what esptool read
        if (read_succeeds) {
            // An empty plan from after_tasks means no further tasks; by then the partial file must
            // have become the target.
            const std::optional<TaskPlan> more = run.after_tasks();
            QVERIFY(more && more->isEmpty());
            QCOMPARE(QFile(target).size(), qint64(11));
            QVERIFY(recorder.log.join("").contains("== Backup saved: " + target + " (11 bytes"));
        } else {
            run.after_failure();
            QVERIFY(!QFile::exists(target));
            QVERIFY(recorder.log.join("").contains("== The backup was not made."));
        }
        // Whether the read succeeded or not, no partial file may remain.
        QVERIFY(!QFile::exists(target + ".partial"));
    }

    // Without a port both actions only warn; while busy the care reports busy and asks for no
    // file, and no run is ever started.
    void board_care_asks_for_nothing_without_a_port_or_while_busy() {
        RecordingHost recorder;
        FakePrompts prompts;
        prompts.file_to_save = "/tmp/never.bin";
        BoardCare care(recorder.host(), prompts, nullptr);

        recorder.form.port.clear();
        care.back_up_flash();
        care.show_partitions();
        QCOMPARE(prompts.shown, QStringList({"warn|Port|Select a valid serial port.",
                                             "warn|Port|Select a valid serial port."}));
        recorder.form.port = "/dev/ttyUSB0";
        recorder.busy = true;
        prompts.shown.clear();
        care.show_partitions();
        QCOMPARE(prompts.shown, QStringList({"inform|Busy|A task is already running."}));
        QVERIFY(recorder.runs.empty());
    }

    // Keeping saved settings reads the board's table into the run's own
    // folder first, which goes with the run.
    void keeping_settings_reads_the_table_into_the_runs_folder() {
        RecordingHost recorder;
        FakePrompts prompts;
        BoardCare care(recorder.host(), prompts, nullptr);
        // 0x9000 becomes the read offset in the task, and 0xc00 its length.
        care.set_partition_table_offset(0x9000);
        care.write_keeping_settings({{true, 0x10000, "app.bin"}}, true);
        QCOMPARE(recorder.runs.size(), size_t(1));
        const TaskPlan tasks = recorder.runs.front()->take_tasks();
        QCOMPARE(tasks.size(), 1);
        const QString table_path = tasks.at(0).last();
        // Words 7 to 9 follow the tool word and the chip, port and baud pairs (1 + 6 = 7 words):
        // read_flash, offset, length.
        QCOMPARE(tasks.at(0).mid(7, 3), QStringList({"read_flash", "0x9000", "0xc00"}));
        QVERIFY(QFileInfo(QFileInfo(table_path).path()).isDir());
        // Dropping the run removes its folder, so the folder lasts exactly as long as the run.
        recorder.runs.clear();
        QVERIFY(!QFileInfo(QFileInfo(table_path).path()).exists());
    }

    // The table's checks and its merge, with the form's fields it is given.
    void file_table_plans_and_merges_its_rows() {
        QTemporaryDir directory;
        write_file(directory.filePath("boot.bin"), QByteArray(0x100, 'b'));
        write_file(directory.filePath("app.bin"), QByteArray(0x200, 'a'));
        QLineEdit firmware;
        QLineEdit address("0x0");
        QComboBox chip;
        chip.addItems({"esp32c3"});
        RecordingHost recorder;
        FakePrompts prompts;
        prompts.file_to_save = directory.filePath("merged.bin");
        // The table is given the firmware, address and chip fields it reads, plus the host and the
        // prompts.
        FileTable table({&firmware, &address, &chip}, recorder.host(), prompts, nullptr);

        table.set_rows({{true, 0x0, directory.filePath("boot.bin")},
                        {true, 0x10000, directory.filePath("app.bin")}});
        // With rows set, the plan comes from the table and names the files without their
        // directories.
        const std::optional<PlannedFiles> files = table.planned_files();
        QVERIFY(files && files->from_table);
        QCOMPARE(files->names, QStringList({"boot.bin", "app.bin"}));

        table.merge_btn->click();
        QCOMPARE(recorder.runs.size(), size_t(1));
        const TaskPlan tasks = recorder.runs.front()->take_tasks();
        QCOMPARE(tasks.size(), 1);
        // The merge task is the tool word, the chip from the combo, merge_bin and -o with the path
        // the save prompt returned.
        QCOMPARE(tasks.at(0).mid(0, 6), (TOOL + QStringList{"--chip", "esp32c3", "merge_bin", "-o",
                                                            directory.filePath("merged.bin")}));

        // A row naming a missing file makes planned_files return nothing and show exactly one
        // warning listing what to fix.
        table.set_rows({{true, 0x10000, directory.filePath("missing.bin")}});
        prompts.shown.clear();
        QVERIFY(!table.planned_files());
        QCOMPARE(prompts.shown.size(), 1);
        QVERIFY(prompts.shown.at(0).startsWith("warn|Files|Nothing was written. Fix these first:"));
    }

    // The port list's network ports on a list of its own: adding one asks
    // for the list to be filled again with it selected; a refused address
    // goes back to the port that was chosen.
    void network_ports_ask_for_a_new_list() {
        // ports starts with one serial entry and append_items adds the network entries after it,
        // so index 1 is the entry for adding a port.
        QTemporaryDir directory;
        QSettings settings(directory.filePath("settings.ini"), QSettings::IniFormat);
        QComboBox ports;
        ports.addItem("/dev/ttyUSB0  —  CP2102", "/dev/ttyUSB0");
        FakePrompts prompts;
        NetworkPortList network(&ports, settings, prompts, nullptr);
        network.append_items();
        QSignalSpy changed(&network, &NetworkPortList::list_changed);

        // An invalid host is refused with a warning, the combo goes back to index 0, and
        // list_changed is not emitted.
        prompts.network_port = NetworkPortChoice{"bad host!", 4000, false};
        ports.setCurrentIndex(1);
        emit ports.activated(1);
        // The warning is expected as the second prompt entry.
        QCOMPARE(prompts.shown.value(1).section('|', 0, 1), QString("warn|Network port"));
        QCOMPARE(ports.currentIndex(), 0);
        QCOMPARE(changed.size(), 0);

        // A valid address emits list_changed once, carrying the rfc2217 URL to select and the
        // message to show.
        prompts.network_port = NetworkPortChoice{"10.0.0.7", 4000, false};
        ports.setCurrentIndex(1);
        emit ports.activated(1);
        QCOMPARE(changed.size(), 1);
        QCOMPARE(changed.at(0).at(0).toString(), QString("rfc2217://10.0.0.7:4000"));
        QCOMPARE(changed.at(0).at(1).toString(),
                 QString("Added network port rfc2217://10.0.0.7:4000"));

        // Rebuilding after a clear takes the added port from settings: it comes first, then the
        // entry for adding another.
        ports.clear();
        network.append_items();
        QCOMPARE(ports.itemData(0).toString(), QString("rfc2217://10.0.0.7:4000"));
        QCOMPARE(ports.itemText(1), ADD_NETWORK_PORT_TEXT);
    }
};

QTEST_MAIN(WindowConcernsTest)
#include "test_window_concerns.moc"
