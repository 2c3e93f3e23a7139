// The words that start an esptool run, for each way the form can choose.

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTest>

#include "tool/command_prefix.h"
#include "tool/normal_path.h"

namespace {

// Writes a two-byte-plus shell header and adds owner-execute permission, so the file exists as a
// regular executable file; a failed open makes QVERIFY return from this helper only, and the
// calling test carries on.
void make_executable(const QString& path) {
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write("#!/bin/sh\n");
    file.close();
    file.setPermissions(file.permissions() | QFileDevice::ExeOwner);
}

}  // namespace

class CommandPrefixTest : public QObject {
    Q_OBJECT

    QTemporaryDir work_;
    // Holds default_interpreter() as computed once at start-up, so every "DEFAULT" entry in the
    // table compares against the same value, unaffected by later PATH changes.
    QString fallback_;

  private slots:
    void initTestCase() {
        // Relative paths in the table resolve against this folder.
        QVERIFY(work_.isValid());
        // Changes the process working folder for the whole test case, so "penv/bin/python" and
        // "esptool.py" are found only through this temporary folder.
        QVERIFY(QDir::setCurrent(work_.path()));
        QVERIFY(QDir().mkpath("penv/bin"));
        make_executable("penv/bin/python");
        make_executable("esptool.py");
        make_executable("\"quoted\"");
        fallback_ = default_interpreter();
    }

    // The bundled prefix is exactly two words: the canonical path of the running test binary, then
    // the flag that switches it into esptool mode.
    void bundled_prefix_is_this_executable() {
        const QStringList prefix = bundled_tool_prefix();
        QCOMPARE(prefix.size(), 2);
        QCOMPARE(prefix.at(0),
                 QFileInfo(QCoreApplication::applicationFilePath()).canonicalFilePath());
        QCOMPARE(prefix.at(1), QString("--run-esptool"));
    }

    void prefix_for_the_form_data() {
        QTest::addColumn<bool>("bundled");
        QTest::addColumn<QString>("python");
        QTest::addColumn<QString>("script");
        QTest::addColumn<bool>("use_script");
        QTest::addColumn<QStringList>("expected");  // "DEFAULT" stands for the fallback

        // A sentinel, swapped in prefix_for_the_form() for the real bundled_tool_prefix(), whose
        // path is only known at run time.
        const QStringList worker = {"WORKER"};
        QTest::newRow("bundled wins over every field") << true << "penv/bin/python"
                                                       << "esptool.py" << true << worker;
        // Surrounding spaces, the leading "./" and the doubled slash are all removed, so the
        // interpreter appears as "penv/bin/python" in the prefix.
        QTest::newRow("module form with a found interpreter")
            << false << "  ./penv//bin/python  "
            << "" << false << QStringList{"penv/bin/python", "-m", "esptool"};
        QTest::newRow("empty interpreter uses the default")
            << false << ""
            << "" << false << QStringList{"DEFAULT", "-m", "esptool"};
        QTest::newRow("a directory counts as empty")
            << false << "penv"
            << "" << false << QStringList{"DEFAULT", "-m", "esptool"};
        QTest::newRow("a missing file counts as empty")
            << false << "penv/bin/python9"
            << "" << false << QStringList{"DEFAULT", "-m", "esptool"};
        QTest::newRow("quotes are not stripped")
            << false << "\"penv/bin/python\""
            << "" << false << QStringList{"DEFAULT", "-m", "esptool"};
        // A bare name is not searched on PATH: only an existing file relative to the working
        // folder counts, so "python3" falls back to the default.
        QTest::newRow("a bare program name is no file here")
            << false << "python3"
            << "" << false << QStringList{"DEFAULT", "-m", "esptool"};
        // The script field is trimmed too, and the script form drops "-m esptool" in favour of the
        // script path.
        QTest::newRow("script form")
            << false << "penv/bin/python"
            << " esptool.py " << true << QStringList{"penv/bin/python", "esptool.py"};
        QTest::newRow("script with the default interpreter")
            << false << ""
            << "esptool.py" << true << QStringList{"DEFAULT", "esptool.py"};
        // A missing script keeps the chosen interpreter but switches to the module form rather
        // than to the default interpreter.
        QTest::newRow("missing script falls back to the module")
            << false << "penv/bin/python"
            << "nowhere/esptool.py" << true << QStringList{"penv/bin/python", "-m", "esptool"};
        QTest::newRow("quoted script counts as missing")
            << false << "penv/bin/python"
            << "\"esptool.py\"" << true << QStringList{"penv/bin/python", "-m", "esptool"};
        QTest::newRow("script ignored while its box is unticked")
            << false << "penv/bin/python"
            << "esptool.py" << false << QStringList{"penv/bin/python", "-m", "esptool"};
    }

    void prefix_for_the_form() {
        QFETCH(bool, bundled);
        QFETCH(QString, python);
        QFETCH(QString, script);
        QFETCH(bool, use_script);
        QFETCH(QStringList, expected);

        if (expected == QStringList{"WORKER"}) {
            expected = bundled_tool_prefix();
        }
        // The anchored pattern replaces only entries that are wholly "DEFAULT", leaving "-m" and
        // "esptool" untouched.
        expected.replaceInStrings(QRegularExpression("^DEFAULT$"), fallback_);
        // The form fields go in this order: bundled, python, script, use_script.
        QCOMPARE(esptool_prefix({bundled, python, script, use_script}), expected);
    }

    void normal_native_path_data() {
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("normal");
        // Repeated separators collapse, "." parts and a trailing separator vanish, ".." is kept as
        // written, "./." reduces to ".", and spaces are left alone.
        QTest::newRow("repeated separators") << "a//b///c.bin"
                                             << "a/b/c.bin";
        QTest::newRow("dot parts") << "./a/./b.bin"
                                   << "a/b.bin";
        QTest::newRow("trailing separator") << "a/b/"
                                            << "a/b";
        QTest::newRow("parent kept") << "a/../b.bin"
                                     << "a/../b.bin";
        QTest::newRow("leading parent kept") << "../b.bin"
                                             << "../b.bin";
        QTest::newRow("absolute") << "//tmp/./x.bin"
                                  << "/tmp/x.bin";
        QTest::newRow("only dots") << "./."
                                   << ".";
        QTest::newRow("spaces untouched") << "my dir/app image.bin"
                                          << "my dir/app image.bin";
    }

    void normal_native_path() {
        QFETCH(QString, path);
        QFETCH(QString, normal);
        // The leading :: is needed because the slot has the same name, and unqualified lookup
        // would find the member slot instead of the free function.
        QCOMPARE(::normal_native_path(path), normal);
    }

    // With PATH holding only an empty folder, the result is the bare name "python3"; once "python"
    // exists it is returned as a full path, and "python3" wins once both exist.
    void default_interpreter_prefers_python3_then_python() {
        QTemporaryDir bin;
        const QByteArray saved_path = qgetenv("PATH");
        qputenv("PATH", bin.path().toUtf8());
        QCOMPARE(default_interpreter(), QString("python3"));
        make_executable(bin.filePath("python"));
        QCOMPARE(default_interpreter(), bin.filePath("python"));
        make_executable(bin.filePath("python3"));
        QCOMPARE(default_interpreter(), bin.filePath("python3"));
        qputenv("PATH", saved_path);
    }
};

QTEST_MAIN(CommandPrefixTest)
#include "test_command_prefix.moc"
