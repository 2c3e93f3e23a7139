// Installs the build into a scratch DESTDIR with prefix /usr, as the Debian
// package does, and checks the desktop integration files there.

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

namespace {

// Names the desktop entry, icon and metainfo files, and is also checked inside the desktop entry
// and the metainfo.
const QString APP_ID = QStringLiteral("io.github.tolvane.Tolvane");
// Relative to the install root, so installed() and the "./" prefix in the package listing can both
// join it; its leading number is checked in udev_rule_is_safe.
const QString UDEV_RULE = QStringLiteral("usr/lib/udev/rules.d/60-tolvane-esp.rules");
// Two minutes for each external tool: the install and the package build run here too.
const int TOOL_TIME_LIMIT_MS = 120000;

// finished is false when the time limit hit; exit_code stays -1 for a crash or a killed process.
struct ToolRun {
    bool finished = false;
    int exit_code = -1;
    QString output;
};

ToolRun run_tool(
    const QString& program, const QStringList& arguments,
    const QProcessEnvironment& environment = QProcessEnvironment::systemEnvironment()) {
    QProcess process;
    process.setProcessEnvironment(environment);
    // Merged channels put stderr into output, so a failed check prints the tool's own complaint.
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(program, arguments);
    ToolRun run;
    run.finished = process.waitForFinished(TOOL_TIME_LIMIT_MS);
    // A hung tool is killed and waited for, so it is not still running when the QProcess is
    // destroyed.
    if (!run.finished) {
        process.kill();
        process.waitForFinished(5000);
    }
    run.exit_code = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    run.output = QString::fromUtf8(process.readAll());
    return run;
}

// An unreadable file gives an empty string, so the contains checks that follow fail rather than
// crash.
QString read_text(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
}

}  // namespace

// initTestCase installs once into destdir_; every later slot reads that one tree, which the
// temporary directory removes when the test object goes.
class InstalledTreeTest : public QObject {
    Q_OBJECT

    QTemporaryDir destdir_;

    // Maps a path below the /usr prefix, such as "usr/bin/tolvane_gui", to its place inside the
    // scratch root.
    QString installed(const QString& relative) const { return destdir_.filePath(relative); }

    // Marks the calling slot skipped when the tool is not on PATH, so the checks that rely on it
    // do not fail on a machine without it.
    void require_tool(const QString& tool) {
        if (QStandardPaths::findExecutable(tool).isEmpty()) {
            QSKIP(qPrintable(tool + " is not installed (scripts/setup.sh installs it)"));
        }
    }

  private slots:
    // DESTDIR plus --prefix /usr puts the files under destdir_/usr; if this install fails, the
    // whole test run stops.
    void initTestCase() {
        QVERIFY(destdir_.isValid());
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert("DESTDIR", destdir_.path());
        const ToolRun run =
            run_tool(TOLVANE_CMAKE_COMMAND, {"--install", TOLVANE_BUILD_DIR, "--prefix", "/usr"},
                     environment);
        QVERIFY2(run.finished && run.exit_code == 0, qPrintable(run.output));
    }

    void holds_every_file_data() {
        QTest::addColumn<QString>("path");
        QTest::newRow("program") << "usr/bin/tolvane_gui";
        QTest::newRow("command-line entry") << "usr/bin/tolvane-esptool";
        QTest::newRow("window module") << TOLVANE_UI_MODULE;
        QTest::newRow("desktop entry") << "usr/share/applications/" + APP_ID + ".desktop";
        QTest::newRow("icon") << "usr/share/icons/hicolor/scalable/apps/" + APP_ID + ".svg";
        QTest::newRow("metainfo") << "usr/share/metainfo/" + APP_ID + ".metainfo.xml";
        QTest::newRow("udev rule") << UDEV_RULE;
    }

    void holds_every_file() {
        QFETCH(QString, path);
        QVERIFY2(QFileInfo(installed(path)).isFile(), qPrintable(path));
    }

    // The two programs must keep their execute bits after installation, not just exist.
    void programs_are_executable() {
        QVERIFY(QFileInfo(installed("usr/bin/tolvane_gui")).isExecutable());
        QVERIFY(QFileInfo(installed("usr/bin/tolvane-esptool")).isExecutable());
    }

    void installed_entry_runs_the_bundled_engine() {
        const ToolRun run = run_tool(installed("usr/bin/tolvane-esptool"), {"version"});
        QVERIFY2(run.finished && run.exit_code == 0, qPrintable(run.output));
        // The whole output must be exactly these two lines; anything else the engine prints fails
        // the check.
        QCOMPARE(run.output, QStringLiteral("esptool.py v4.11.0 (Tolvane bundled engine, ROM "
                                            "loader)\n4.11.0\n"));
    }

    void installed_program_finds_its_window_module() {
        // The offscreen platform lets the program draw its window with no display; a non-empty
        // screenshot shows the window came up.
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert("QT_QPA_PLATFORM", "offscreen");
        const QString shot = destdir_.filePath("shot.png");
        const ToolRun run =
            run_tool(installed("usr/bin/tolvane_gui"), {"--gui-smoke", shot}, environment);
        QVERIFY2(run.finished && run.exit_code == 0, qPrintable(run.output));
        QVERIFY(QFileInfo(shot).size() > 0);
    }

    void desktop_entry_validates() {
        require_tool("desktop-file-validate");
        const QString path = installed("usr/share/applications/" + APP_ID + ".desktop");
        const ToolRun run = run_tool("desktop-file-validate", {path});
        QVERIFY2(run.finished && run.exit_code == 0, qPrintable(run.output));
        // desktop-file-validate accepts hints silently; none is wanted.
        QVERIFY2(run.output.trimmed().isEmpty(), qPrintable(run.output));
    }

    void desktop_entry_names_the_installed_program_and_icon() {
        const QString entry = read_text(installed("usr/share/applications/" + APP_ID + ".desktop"));
        // The word boundary rejects a longer program name such as tolvane_gui_x, while arguments
        // after a space still match.
        QVERIFY(entry.contains(
            QRegularExpression("^Exec=tolvane_gui\\b", QRegularExpression::MultilineOption)));
        // The icon is named by its id on a line of its own, not by a path.
        QVERIFY(entry.contains("\nIcon=" + APP_ID + "\n"));
    }

    void icon_is_an_svg() {
        const QString icon =
            read_text(installed("usr/share/icons/hicolor/scalable/apps/" + APP_ID + ".svg"));
        QVERIFY(icon.contains("<svg"));
        QVERIFY(icon.contains("viewBox="));
    }

    void metainfo_validates() {
        require_tool("appstreamcli");
        const ToolRun run = run_tool(
            "appstreamcli",
            {"validate", "--no-net", installed("usr/share/metainfo/" + APP_ID + ".metainfo.xml")});
        QVERIFY2(run.finished && run.exit_code == 0, qPrintable(run.output));
    }

    void metainfo_matches_the_build() {
        const QString metainfo =
            read_text(installed("usr/share/metainfo/" + APP_ID + ".metainfo.xml"));
        QVERIFY(metainfo.contains("<id>" + APP_ID + "</id>"));
        QVERIFY(metainfo.contains(">" + APP_ID + ".desktop</launchable>"));
        // The newest release must carry this build's version and a date attribute.
        QVERIFY2(
            metainfo.contains(
                QStringLiteral("<release version=\"%1\" date=\"").arg(TOLVANE_PROJECT_VERSION)),
            "the newest release is not this build's version");
        // Leftover @NAME@ placeholders are caught by the bare '@'.
        QVERIFY(!metainfo.contains('@'));  // every placeholder filled in
    }

    // Which devices the rule covers is checked against the port list's
    // names (test_usb_bridge_names); here, what each of its lines grants.
    void udev_rule_gives_seat_access() {
        const QString rules = read_text(installed(UDEV_RULE));
        int device_lines = 0;
        for (const QString& line : rules.split('\n')) {
            // Only device lines count: comments and lines without a vendor match are skipped.
            if (line.startsWith('#') || !line.contains("ATTRS{idVendor}"))
                continue;
            ++device_lines;
            QVERIFY2(line.contains("SUBSYSTEM==\"tty\""), qPrintable(line));
            QVERIFY2(line.contains("TAG+=\"uaccess\""), qPrintable(line));
            QVERIFY2(line.contains("ENV{ID_MM_DEVICE_IGNORE}=\"1\""), qPrintable(line));
        }
        // An empty or unreadable rule file has no device lines, so it fails here rather than
        // passing vacuously.
        QVERIFY(device_lines > 0);
    }

    void udev_rule_is_safe() {
        const QString rules = read_text(installed(UDEV_RULE));
        // Never a world-writable device, nor any mode: access comes from the seat.
        QVERIFY(!rules.contains("MODE"));
        QVERIFY(!rules.contains("0666"));
        // uaccess is applied by 73-seat-late.rules, so ours must sort before it.
        const int number = QFileInfo(UDEV_RULE).fileName().section('-', 0, 0).toInt();
        QVERIFY(number > 0 && number < 73);
    }

    // The Debian package carries the same tree, with its library dependencies
    // found by dpkg-shlibdeps.
    void debian_package_holds_the_tree() {
        require_tool("dpkg-shlibdeps");
        require_tool("dpkg-deb");
        QTemporaryDir package_dir;
        QVERIFY(package_dir.isValid());
        // Builds the Debian package from the build's CPack config into its own temporary
        // directory, separate from the install tree.
        const ToolRun pack =
            run_tool(TOLVANE_CPACK_COMMAND,
                     {"--config", QDir(TOLVANE_BUILD_DIR).filePath("CPackConfig.cmake"), "-G",
                      "DEB", "-B", package_dir.path()});
        QVERIFY2(pack.finished && pack.exit_code == 0, qPrintable(pack.output));
        // Only the part of the file name before the architecture is fixed, so the pattern ends in
        // a wildcard and exactly one file must match.
        const QString deb = QStringLiteral("tolvane_%1_").arg(TOLVANE_PROJECT_VERSION);
        const QStringList debs = QDir(package_dir.path()).entryList({deb + "*.deb"}, QDir::Files);
        QCOMPARE(debs.size(), 1);
        const QString deb_path = package_dir.filePath(debs.first());

        const ToolRun contents = run_tool("dpkg-deb", {"-c", deb_path});
        QVERIFY2(contents.finished && contents.exit_code == 0, qPrintable(contents.output));
        for (const QString& path :
             {QStringLiteral("./usr/bin/tolvane_gui"), QStringLiteral("./usr/bin/tolvane-esptool"),
              QStringLiteral("./" TOLVANE_UI_MODULE), "./" + UDEV_RULE,
              "./usr/share/applications/" + APP_ID + ".desktop",
              "./usr/share/icons/hicolor/scalable/apps/" + APP_ID + ".svg",
              "./usr/share/metainfo/" + APP_ID + ".metainfo.xml"}) {
            // dpkg-deb -c lists each entry as "./path" after a space and ending the line, so this
            // matches whole paths and not prefixes.
            QVERIFY2(contents.output.contains(" " + path + "\n"), qPrintable(path));
        }

        const ToolRun fields = run_tool("dpkg-deb", {"-f", deb_path, "Package", "Depends"});
        QVERIFY2(fields.finished && fields.exit_code == 0, qPrintable(fields.output));
        QVERIFY2(fields.output.contains("Package: tolvane\n"), qPrintable(fields.output));
        // These dependencies must appear in the Depends field of the built package.
        QVERIFY2(fields.output.contains("libqt6widgets6"), qPrintable(fields.output));
        QVERIFY2(fields.output.contains("qt6-qpa-plugins"), qPrintable(fields.output));
    }
};

QTEST_GUILESS_MAIN(InstalledTreeTest)
#include "test_installed_tree.moc"
