// The message for a port that will not open: esptool's two lines, then a
// hint naming the fix for each errno, fed through a fake port environment.
// The message comes from the serial layer, the hint from the commands' one
// place for hints, as on the way out of every command.

#include <QProcess>
#include <QTemporaryDir>
#include <QTest>
#include <cerrno>
#include <sstream>
#include <string>
#include <vector>

#include "esptool/commands/commands.h"
#include "esptool/commands/hints.h"
#include "esptool/commands/port_diagnostics.h"
#include "esptool/transport/serial_port.h"

namespace {

// Stands in for the system: each query returns whatever the test put in the public fields below
// and ignores the port path, so every port looks alike.
class FakePortEnvironment : public esptool::PortEnvironment {
  public:
    // Handed back unchanged by holders_of. The "busy: two holders" row expects them joined with ",
    // " in this same order.
    std::vector<std::string> holders;
    // Rows that do not fill it in leave it as constructed. The permission test treats that as a
    // node that could not be examined.
    esptool::DeviceNode node;
    QStringList session_groups;  // carried by this login
    QStringList listed_groups;   // in the group database, not yet in this login

    std::vector<std::string> holders_of(const std::string&) const override { return holders; }
    esptool::DeviceNode device_node(const std::string&) const override { return node; }
    // The session list is checked first, so a group in both lists counts as active. For example,
    // "dialout" only in listed_groups gives awaits_new_login, which leads to the "log out and in
    // again" advice.
    esptool::GroupMembership membership_in(const std::string& group) const override {
        const QString name = QString::fromStdString(group);
        if (session_groups.contains(name)) {
            return esptool::GroupMembership::active;
        }
        return listed_groups.contains(name) ? esptool::GroupMembership::awaits_new_login
                                            : esptool::GroupMembership::none;
    }
};

// The same path is used to build the failure and to build the expected text, so any port name
// would do as long as the two agree.
const QString PORT = QStringLiteral("/dev/ttyUSB0");

// Takes the serial layer's open failure for this errno and passes it through with_default_hint
// with the fake environment, as commands do on the way out. It returns the whole text: esptool's
// lines and then the hint.
QString message_for(int error_number, const FakePortEnvironment& environment) {
    // Only the port and the errno go in. The OS text that appears in the message is derived from
    // the errno alone.
    const esptool::FatalError failure =
        esptool::port_open_failure(PORT.toStdString(), error_number);
    return esptool::with_default_hint(failure, environment).what();
}

// Looks only at the text after the first blank line, so esptool's two lines can neither satisfy
// nor break an expectation. section("\n\n", 1) keeps everything from that point to the end.
void verify_hint(const QString& message, const QStringList& expected,
                 const QStringList& unexpected) {
    const QString hint = message.section("\n\n", 1);
    for (const QString& text : expected) {
        QVERIFY2(hint.contains(text), qPrintable(text + " missing from:\n" + hint));
    }
    for (const QString& text : unexpected) {
        QVERIFY2(!hint.contains(text), qPrintable(text + " should not be in:\n" + hint));
    }
}

}  // namespace

class PortDiagnosticsTest : public QObject {
    Q_OBJECT

  private slots:
    // Each errno is paired with the OS text the message must quote, in Python's "[Errno N] text"
    // form.
    void esptool_lines_come_first_data() {
        QTest::addColumn<int>("error_number");
        QTest::addColumn<QString>("os_error");
        QTest::newRow("missing") << ENOENT << "[Errno 2] No such file or directory";
        QTest::newRow("denied") << EACCES << "[Errno 13] Permission denied";
        QTest::newRow("busy") << EBUSY << "[Errno 16] Device or resource busy";
        QTest::newRow("other") << EIO << "[Errno 5] Input/output error";
    }

    void esptool_lines_come_first() {
        QFETCH(int, error_number);
        QFETCH(QString, os_error);
        const QString message = message_for(error_number, FakePortEnvironment{});
        // Worked case for ENOENT: "Could not open /dev/ttyUSB0, the port is busy or doesn't
        // exist.\n([Errno 2] could not open port /dev/ttyUSB0: [Errno 2] No such file or
        // directory: '/dev/ttyUSB0')\n\nHint: ". The errno appears twice because %3 already
        // carries "[Errno 2]".
        const QString expected_start =
            QStringLiteral(
                "Could not open %1, the port is busy or doesn't exist.\n"
                "([Errno %2] could not open port %1: %3: '%1')\n\nHint: ")
                .arg(PORT)
                .arg(error_number)
                .arg(os_error);
        QVERIFY2(message.startsWith(expected_start), qPrintable(message));
        // esptool ends the message with a newline: a blank line follows it.
        QVERIFY(message.endsWith('\n'));
        // Exactly one newline at the end, never two.
        QVERIFY(!message.endsWith("\n\n"));
    }

    // Each row gives an errno, the holders the fake reports, texts the hint must contain and texts
    // it must not. The device node stays unknown in every row.
    void hint_names_the_fix_data() {
        QTest::addColumn<int>("error_number");
        QTest::addColumn<QStringList>("holders");
        QTest::addColumn<QStringList>("expected");
        QTest::addColumn<QStringList>("unexpected");

        const QStringList none;
        // With the node unknown, a permission failure falls back to the dialout advice.
        QTest::newRow("denied, device unknown: dialout or the rule")
            << EACCES << none << QStringList{"sudo usermod -aG dialout $USER", "udev rule"}
            << QStringList{"brltty"};
        // EPERM is handled like EACCES.
        QTest::newRow("not permitted: same advice")
            << EPERM << none << QStringList{"dialout", "udev rule"} << none;
        // With nobody named, the hint lists the usual kinds of program that hold a port.
        QTest::newRow("busy: holder unknown")
            << EBUSY << none
            << QStringList{"Another program holds " + PORT, "serial monitor", "ModemManager"}
            << none;
        // Once a holder is named, the generic list, including ModemManager, is left out.
        QTest::newRow("busy: holder named")
            << EBUSY << QStringList{"minicom (pid 4242)"}
            << QStringList{"held open by minicom (pid 4242). Close it"}
            << QStringList{"ModemManager"};
        QTest::newRow("busy: two holders")
            << EBUSY << QStringList{"minicom (pid 1)", "screen (pid 2)"}
            << QStringList{"minicom (pid 1), screen (pid 2)"} << none;
        // When ModemManager itself is the holder, the hint adds how to stop it and the udev rule.
        QTest::newRow("busy: ModemManager")
            << EBUSY << QStringList{"ModemManager (pid 812)"}
            << QStringList{"ModemManager (pid 812)", "systemctl stop ModemManager", "udev rule"}
            << none;
        // EAGAIN, an exclusive lock already taken, names its holder just as EBUSY does.
        QTest::newRow("exclusive lock taken")
            << EAGAIN << QStringList{"picocom (pid 77)"} << QStringList{"picocom (pid 77)"} << none;
        // A missing node gets esptool's own hint plus the unplugged, wrong-port and brltty/CH340
        // causes, but no group advice.
        QTest::newRow("missing: unplugged, wrong port, brltty")
            << ENOENT << none
            << QStringList{"Check if the port is correct and ESP connected", "unplugged",
                           "wrong port", "brltty", "CH340"}
            << QStringList{"dialout"};
        QTest::newRow("no such device")
            << ENODEV << none << QStringList{"unplugged", "brltty"} << none;
        QTest::newRow("no such device or address")
            << ENXIO << none << QStringList{"unplugged", "brltty"} << none;
        // The trailing "\n" requires esptool's hint line to end right after "connected", with
        // nothing added to it or after it.
        QTest::newRow("other errors: esptool's hint")
            << EIO << none << QStringList{"Hint: Check if the port is correct and ESP connected\n"}
            << QStringList{"brltty", "dialout", "Another program"};
    }

    void hint_names_the_fix() {
        QFETCH(int, error_number);
        QFETCH(QStringList, holders);
        QFETCH(QStringList, expected);
        QFETCH(QStringList, unexpected);

        // Only the holders are set. Node and groups keep their defaults, so permission rows here
        // take the device-unknown path.
        FakePortEnvironment environment;
        for (const QString& holder : holders) {
            environment.holders.push_back(holder.toStdString());
        }
        verify_hint(message_for(error_number, environment), expected, unexpected);
    }

    // A group is named only when it may read and write the device and
    // joining it gives nothing beyond device access.
    void permission_hint_names_a_safe_group_or_none_data() {
        QTest::addColumn<int>("mode");  // -1: the device node could not be examined
        QTest::addColumn<QString>("group");
        QTest::addColumn<QStringList>("session_groups");
        QTest::addColumn<QStringList>("listed_groups");
        QTest::addColumn<QStringList>("expected");
        QTest::addColumn<QStringList>("unexpected");

        const QStringList none;
        // The advice when joining a group is the fix: the command, then logging in again, with the
        // udev rule as an alternative.
        const QStringList join_dialout{"sudo usermod -aG dialout $USER", "log in again",
                                       "udev rule"};
        // The advice when no group should be joined.
        const QStringList no_group{"udev rule", "replug", "ask the administrator"};
        // Owner-only mode: no group can open the device, so joining any group would not help.
        QTest::newRow("0600 root root: owner only")
            << 0600 << "root" << none << none
            << no_group + QStringList{"(mode 0600) is open to root only", "would not help"}
            << QStringList{"usermod", "root group", "dialout"};
        QTest::newRow("0660 root dialout: join dialout")
            << 0660 << "dialout" << none << none << join_dialout
            << QStringList{"administrator", "root"};
        // The root group may read and write, yet it is never offered.
        QTest::newRow("0660 root root: never the root group")
            << 0660 << "root" << none << none
            << no_group + QStringList{"the root group only", "do not join it"}
            << QStringList{"usermod", "log in again"};
        // Even a pending root-group membership gets no "log out" advice.
        QTest::newRow("0660 root root, listed in root: still no group")
            << 0660 << "root" << none << QStringList{"root"} << no_group
            << QStringList{"usermod", "log out"};
        // wheel has access but is refused like root.
        QTest::newRow("0660 root wheel")
            << 0660 << "wheel" << none << none << no_group + QStringList{"do not join it"}
            << QStringList{"usermod"};
        QTest::newRow("0660 root adm")
            << 0660 << "adm" << none << none << no_group + QStringList{"do not join it"}
            << QStringList{"usermod"};
        // A group that may only read is not offered.
        QTest::newRow("0640 root dialout: group may only read")
            << 0640 << "dialout" << none << none << no_group + QStringList{"root only"}
            << QStringList{"usermod"};
        // When everyone may open the device, a permission failure points away from groups, to
        // confinement or a container.
        QTest::newRow("0666: the failure has another cause")
            << 0666 << "dialout" << none << none
            << QStringList{"Everyone may open", "AppArmor", "container"}
            << QStringList{"usermod", "udev rule", "log in"};
        // A group other than dialout is named by its own name.
        QTest::newRow("0660 root uucp")
            << 0660 << "uucp" << none << none << QStringList{"sudo usermod -aG uucp $USER"}
            << QStringList{"dialout"};
        QTest::newRow("0660 root plugdev")
            << 0660 << "plugdev" << none << none << QStringList{"sudo usermod -aG plugdev $USER"}
            << QStringList{"dialout"};
        // Listed in the group database but not carried by this login: only a new login is needed,
        // not usermod.
        QTest::newRow("0660 root dialout, added but not logged in again")
            << 0660 << "dialout" << none << QStringList{"dialout"}
            << QStringList{"You are in the dialout group", "log out and in again"}
            << QStringList{"usermod"};
        // Already active in the group that has access, so the hint looks for another cause.
        QTest::newRow("0660 root dialout, already in it: another cause")
            << 0660 << "dialout" << QStringList{"dialout"} << none
            << QStringList{"which you are in", "AppArmor"} << QStringList{"usermod", "log out"};
        // With the node unexamined, dialout is suggested, without the administrator text.
        QTest::newRow("device unknown: dialout")
            << -1 << "" << none << none << join_dialout << QStringList{"administrator"};
        QTest::newRow("device unknown, added to dialout but not logged in again")
            << -1 << "" << none << QStringList{"dialout"}
            << QStringList{"You are in the dialout group", "log out and in again"}
            << QStringList{"usermod"};
    }

    void permission_hint_names_a_safe_group_or_none() {
        QFETCH(int, mode);
        QFETCH(QString, group);
        QFETCH(QStringList, session_groups);
        QFETCH(QStringList, listed_groups);
        QFETCH(QStringList, expected);
        QFETCH(QStringList, unexpected);

        FakePortEnvironment environment;
        // The node is filled only when the row gives a mode. The owner is always root.
        if (mode >= 0) {
            environment.node.known = true;
            environment.node.mode = static_cast<unsigned>(mode);
            environment.node.owner = "root";
            environment.node.group = group.toStdString();
            // The gid is 0 only when the group is root, and a non-zero value otherwise.
            environment.node.gid = group == "root" ? 0 : 20;
        }
        environment.session_groups = session_groups;
        environment.listed_groups = listed_groups;
        // Every row here is a permission failure.
        verify_hint(message_for(EACCES, environment), expected, unexpected);
    }

    // A real device that is not there, through a command: the serial layer's
    // failure, and the hint given on the way out.
    void command_on_a_missing_port_names_the_cause() {
        QTemporaryDir folder;
        QVERIFY(folder.isValid());
        // The name is never created inside the fresh folder, so opening it fails with ENOENT.
        const std::string port = folder.filePath("ttyGONE").toStdString();
        esptool::ConnectOptions options;
        options.port = port;
        std::ostringstream out;
        try {
            esptool::chip_id(options, out);
            // Reached only if chip_id returns without throwing.
            QFAIL("no error");
        } catch (const esptool::FatalError& failure) {
            QCOMPARE(failure.category(), esptool::ErrorCategory::port_unavailable);
            QCOMPARE(failure.code(), ENOENT);
            // Expected start: esptool's two lines, then esptool's hint (with a full stop for this
            // errno), then the line saying the port is not there. Lines in the middle are not
            // checked.
            const std::string expected =
                "Could not open " + port + ", the port is busy or doesn't exist.\n([Errno 2] " +
                "could not open port " + port + ": [Errno 2] No such file or directory: '" + port +
                "')\n\nHint: Check if the port is correct and ESP connected.\n" + port +
                " is not there: the board may be unplugged, or this is the wrong port.\n";
            QVERIFY2(std::string(failure.what()).starts_with(expected), failure.what());
            // The hint's last line is the brltty removal command.
            QVERIFY2(std::string(failure.what()).ends_with("sudo apt remove brltty\n"),
                     failure.what());
        }
    }

    // The real /proc scan: a child process holds a file open through its
    // standard input, and the port is named through a symbolic link.
    void system_environment_names_a_holder() {
        QTemporaryDir folder;
        QVERIFY(folder.isValid());
        const QString device = folder.filePath("ttyFAKE");
        const QString link = folder.filePath("by-id-link");
        // A plain file stands in for the device, and the symbolic link checks that a port named
        // through a link resolves to the same file.
        QFile file(device);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.close();
        QVERIFY(QFile::link(device, link));

        const esptool::PortEnvironment& environment = esptool::system_port_environment();
        // Before the child starts, nobody holds the file.
        QVERIFY(environment.holders_of(device.toStdString()).empty());

        QProcess holder;
        // The child gets the file as its standard input, so its /proc entry shows the file open.
        holder.setStandardInputFile(device);
        holder.start("sleep", {"30"});
        QVERIFY(holder.waitForStarted(5000));
        // Holders are reported as "name (pid N)".
        const std::string expected = "sleep (pid " + std::to_string(holder.processId()) + ")";
        QCOMPARE(environment.holders_of(device.toStdString()), std::vector<std::string>{expected});
        QCOMPARE(environment.holders_of(link.toStdString()), std::vector<std::string>{expected});
        // The child is killed and waited for so that it does not outlive the test.
        holder.kill();
        QVERIFY(holder.waitForFinished(5000));
    }

    void system_environment_reads_the_device_node() {
        QTemporaryDir folder;
        const QString device = folder.filePath("ttyFAKE");
        QFile file(device);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.close();
        // Owner read/write plus group read gives mode 0640.
        QVERIFY(file.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup));
        const esptool::PortEnvironment& environment = esptool::system_port_environment();
        const esptool::DeviceNode node = environment.device_node(device.toStdString());
        QVERIFY(node.known);
        // The mode holds only the permission bits: for a regular file it equals exactly 0640.
        QCOMPARE(node.mode, 0640u);
        QVERIFY(!node.owner.empty());
        QVERIFY(!node.group.empty());
        // A path that does not exist gives a node that is not known.
        QVERIFY(!environment.device_node(folder.filePath("absent").toStdString()).known);
        // The group this process runs with is carried by this login.
        QCOMPARE(environment.membership_in(node.group), esptool::GroupMembership::active);
        // A group this process does not have is reported as none.
        QCOMPARE(environment.membership_in("no-such-group-here"), esptool::GroupMembership::none);
    }
};

QTEST_GUILESS_MAIN(PortDiagnosticsTest)
#include "test_port_diagnostics.moc"
