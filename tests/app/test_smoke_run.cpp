// The screenshot smoke run of the built program, on throw-away settings.

#include <QDir>
#include <QFile>
#include <QImage>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

class SmokeRunTest : public QObject {
    Q_OBJECT

  private slots:
    // XDG_CONFIG_HOME points the settings store into the temporary folder, which is seeded with
    // known settings. The shot path is relative to the working folder, and its two folders do not
    // exist yet.
    void relative_target_in_new_folders_and_user_store_untouched() {
        QTemporaryDir directory;
        const QString config = directory.filePath("config");
        const QString store = config + "/Tolvane/TolvaneGUI.conf";
        QVERIFY(QDir().mkpath(config + "/Tolvane"));
        const QByteArray stored = "[flash]\nchip=esp32c3\npreset_idx=2\naddress=0x9000\n";
        {
            QFile file(store);
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write(stored);
        }
        const QString work = directory.filePath("work");
        QVERIFY(QDir().mkpath(work));

        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert("XDG_CONFIG_HOME", config);
        environment.insert("QT_QPA_PLATFORM", "offscreen");
        QProcess program;
        program.setProcessEnvironment(environment);
        program.setWorkingDirectory(work);
        program.start(TOLVANE_GUI_PATH, {"--gui-smoke", "shots/deeper/window.png"});
        QVERIFY(program.waitForFinished(30000));
        QCOMPARE(program.exitStatus(), QProcess::NormalExit);
        QCOMPARE(program.exitCode(), 0);

        const QImage shot(work + "/shots/deeper/window.png");
        QVERIFY(!shot.isNull());
        // At least 900 pixels wide, so a whole window was drawn, not an empty or tiny image.
        QVERIFY(shot.width() >= 900);

        QFile file(store);
        QVERIFY(file.open(QIODevice::ReadOnly));
        // The stored settings must come back byte for byte, and no other file, such as a lock or
        // backup, may be left beside them.
        QCOMPARE(file.readAll(), stored);
        QCOMPARE(QDir(config + "/Tolvane").entryList(QDir::Files), QStringList{"TolvaneGUI.conf"});
    }

    // Folder creation fails because a regular file is where the parent folder should go; the run
    // must end with status 1.
    void unwritable_target_ends_with_one() {
        QTemporaryDir directory;
        QFile blocker(directory.filePath("file"));
        QVERIFY(blocker.open(QIODevice::WriteOnly));
        blocker.close();
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert("QT_QPA_PLATFORM", "offscreen");
        QProcess program;
        program.setProcessEnvironment(environment);
        // A regular file stands where a parent folder would have to be made.
        program.start(TOLVANE_GUI_PATH, {"--gui-smoke", directory.filePath("file/shot.png")});
        QVERIFY(program.waitForFinished(30000));
        QCOMPARE(program.exitCode(), 1);
    }

    // Where the smoke run is most used there is no display: the window is
    // drawn offscreen. A platform asked for by name that cannot start ends
    // the run with one line, never Qt's abort.
    void runs_without_a_display_data() {
        // Each row gives the DISPLAY and QT_QPA_PLATFORM values and the expected exit status.
        QTest::addColumn<QString>("display");   // DISPLAY, empty: unset
        QTest::addColumn<QString>("platform");  // QT_QPA_PLATFORM, empty: unset
        QTest::addColumn<int>("status");
        QTest::newRow("no display at all") << ""
                                           << "" << 0;
        QTest::newRow("a display that is not there") << ":97"
                                                     << "" << 0;
        QTest::newRow("a platform asked for that cannot start") << ""
                                                                << "xcb" << 1;
    }

    void runs_without_a_display() {
        QFETCH(QString, display);
        QFETCH(QString, platform);
        QFETCH(int, status);
        QTemporaryDir directory;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        // All display variables are cleared first, so only the row's own values reach the program.
        for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"}) {
            environment.remove(name);
        }
        if (!display.isEmpty()) {
            environment.insert("DISPLAY", display);
        }
        if (!platform.isEmpty()) {
            environment.insert("QT_QPA_PLATFORM", platform);
        }
        QProcess program;
        program.setProcessEnvironment(environment);
        const QString shot = directory.filePath("shot.png");
        program.start(TOLVANE_GUI_PATH, {"--gui-smoke", shot});
        QVERIFY(program.waitForFinished(30000));
        const QByteArray error = program.readAllStandardError();
        QCOMPARE(program.exitStatus(), QProcess::NormalExit);
        // On a wrong status the standard error text is shown.
        QVERIFY2(program.exitCode() == status, error.constData());
        if (status == 0) {
            QVERIFY(!QImage(shot).isNull());
            return;
        }
        // A failed run must not leave an image behind.
        QVERIFY(!QFile::exists(shot));
        // Exactly one line of error, beginning with the fixed reason text.
        QVERIFY2(
            error.startsWith("--gui-smoke cannot show the window here: ") && error.count('\n') == 1,
            error.constData());
    }

    // Ends before any window: the unusable-smoke-run status and its reason,
    // not just any failure (a missing window module fails too).
    void missing_path_is_refused_at_once() {
        // --gui-smoke with no path must end with status 3, the unusable-smoke-run status.
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert("QT_QPA_PLATFORM", "offscreen");
        QProcess program;
        program.setProcessEnvironment(environment);
        program.start(TOLVANE_GUI_PATH, {"--gui-smoke"});
        QVERIFY(program.waitForFinished(30000));
        QCOMPARE(program.exitStatus(), QProcess::NormalExit);
        QCOMPARE(program.exitCode(), 3);
        // Qt may warn on the same stream first.
        const QByteArray reason = "--gui-smoke needs the path of the image to write.\n";
        const QByteArray error = program.readAllStandardError();
        // The reason must be the last line of the error stream; earlier Qt warning lines are
        // allowed.
        QVERIFY2(error == reason || error.endsWith("\n" + reason), error.constData());
    }
};

QTEST_GUILESS_MAIN(SmokeRunTest)
#include "test_smoke_run.moc"
