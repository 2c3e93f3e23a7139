// The message for a port that will not open: esptool's two lines, then a
// hint naming the fix for each errno, fed through a fake port environment.

#include <QProcess>
#include <QTemporaryDir>
#include <QTest>
#include <cerrno>
#include <string>
#include <vector>

#include "port_diagnostics.h"

namespace {

class FakePortEnvironment : public esptool::PortEnvironment {
  public:
    std::vector<std::string> holders;
    std::string group;
    bool awaits_new_login = false;

    std::vector<std::string> holders_of(const std::string&) const override { return holders; }
    std::string group_of(const std::string&) const override { return group; }
    bool group_awaits_new_login(const std::string& name) const override {
        return awaits_new_login && name == group;
    }
};

const QString PORT = QStringLiteral("/dev/ttyUSB0");

QString message_for(int error_number, const FakePortEnvironment& environment) {
    return QString::fromStdString(
        esptool::port_open_failure_message(PORT.toStdString(), error_number, environment));
}

}  // namespace

class PortDiagnosticsTest : public QObject {
    Q_OBJECT

  private slots:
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
        QVERIFY(!message.endsWith("\n\n"));
    }

    void hint_names_the_fix_data() {
        QTest::addColumn<int>("error_number");
        QTest::addColumn<QStringList>("holders");
        QTest::addColumn<QString>("group");
        QTest::addColumn<bool>("awaits_new_login");
        QTest::addColumn<QStringList>("expected");
        QTest::addColumn<QStringList>("unexpected");

        const QStringList none;
        QTest::newRow("denied: join dialout or install the rule")
            << EACCES << none << "" << false
            << QStringList{"sudo usermod -aG dialout $USER", "log in again", "udev rule"}
            << QStringList{"brltty"};
        QTest::newRow("not permitted: same advice")
            << EPERM << none << "" << false << QStringList{"dialout", "udev rule"} << none;
        QTest::newRow("denied: the device's own group")
            << EACCES << none << "uucp" << false << QStringList{"sudo usermod -aG uucp $USER"}
            << QStringList{"dialout"};
        QTest::newRow("denied: added but not logged in again")
            << EACCES << none << "dialout" << true
            << QStringList{"You are in the dialout group", "log out and in again"}
            << QStringList{"usermod"};
        QTest::newRow("busy: holder unknown")
            << EBUSY << none << "" << false
            << QStringList{"Another program holds " + PORT, "serial monitor", "ModemManager"}
            << none;
        QTest::newRow("busy: holder named")
            << EBUSY << QStringList{"minicom (pid 4242)"} << "" << false
            << QStringList{"held open by minicom (pid 4242). Close it"}
            << QStringList{"ModemManager"};
        QTest::newRow("busy: two holders")
            << EBUSY << QStringList{"minicom (pid 1)", "screen (pid 2)"} << "" << false
            << QStringList{"minicom (pid 1), screen (pid 2)"} << none;
        QTest::newRow("busy: ModemManager")
            << EBUSY << QStringList{"ModemManager (pid 812)"} << "" << false
            << QStringList{"ModemManager (pid 812)", "systemctl stop ModemManager", "udev rule"}
            << none;
        QTest::newRow("exclusive lock taken") << EAGAIN << QStringList{"picocom (pid 77)"} << ""
                                              << false << QStringList{"picocom (pid 77)"} << none;
        QTest::newRow("missing: unplugged, wrong port, brltty")
            << ENOENT << none << "" << false
            << QStringList{"Check if the port is correct and ESP connected", "unplugged",
                           "wrong port", "brltty", "CH340"}
            << QStringList{"dialout"};
        QTest::newRow("no such device")
            << ENODEV << none << "" << false << QStringList{"unplugged", "brltty"} << none;
        QTest::newRow("no such device or address")
            << ENXIO << none << "" << false << QStringList{"unplugged", "brltty"} << none;
        QTest::newRow("other errors: esptool's hint")
            << EIO << none << "" << false
            << QStringList{"Hint: Check if the port is correct and ESP connected\n"}
            << QStringList{"brltty", "dialout", "Another program"};
    }

    void hint_names_the_fix() {
        QFETCH(int, error_number);
        QFETCH(QStringList, holders);
        QFETCH(QString, group);
        QFETCH(bool, awaits_new_login);
        QFETCH(QStringList, expected);
        QFETCH(QStringList, unexpected);

        FakePortEnvironment environment;
        for (const QString& holder : holders) {
            environment.holders.push_back(holder.toStdString());
        }
        environment.group = group.toStdString();
        environment.awaits_new_login = awaits_new_login;
        const QString hint = message_for(error_number, environment).section("\n\n", 1);
        for (const QString& text : expected) {
            QVERIFY2(hint.contains(text), qPrintable(text + " missing from:\n" + hint));
        }
        for (const QString& text : unexpected) {
            QVERIFY2(!hint.contains(text), qPrintable(text + " should not be in:\n" + hint));
        }
    }

    // The real /proc scan: a child process holds a file open through its
    // standard input, and the port is named through a symbolic link.
    void system_environment_names_a_holder() {
        QTemporaryDir folder;
        QVERIFY(folder.isValid());
        const QString device = folder.filePath("ttyFAKE");
        const QString link = folder.filePath("by-id-link");
        QFile file(device);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.close();
        QVERIFY(QFile::link(device, link));

        const esptool::PortEnvironment& environment = esptool::system_port_environment();
        QVERIFY(environment.holders_of(device.toStdString()).empty());

        QProcess holder;
        holder.setStandardInputFile(device);
        holder.start("sleep", {"30"});
        QVERIFY(holder.waitForStarted(5000));
        const std::string expected = "sleep (pid " + std::to_string(holder.processId()) + ")";
        QCOMPARE(environment.holders_of(device.toStdString()), std::vector<std::string>{expected});
        QCOMPARE(environment.holders_of(link.toStdString()), std::vector<std::string>{expected});
        holder.kill();
        QVERIFY(holder.waitForFinished(5000));
    }

    void system_environment_reads_the_device_group() {
        QTemporaryDir folder;
        const QString device = folder.filePath("ttyFAKE");
        QFile file(device);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.close();
        const esptool::PortEnvironment& environment = esptool::system_port_environment();
        QVERIFY(!environment.group_of(device.toStdString()).empty());
        QVERIFY(environment.group_of(folder.filePath("absent").toStdString()).empty());
        // The group this process runs with is never one to log in again for.
        const std::string own_group = environment.group_of(device.toStdString());
        QVERIFY(!environment.group_awaits_new_login(own_group));
        QVERIFY(!environment.group_awaits_new_login("no-such-group-here"));
    }
};

QTEST_GUILESS_MAIN(PortDiagnosticsTest)
#include "test_port_diagnostics.moc"
