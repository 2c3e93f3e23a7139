// Which role the command line selects.

#include <QTest>

#include "app/role.h"

// Lets Role be a column type in the data table below.
Q_DECLARE_METATYPE(Role)

class RolesTest : public QObject {
    Q_OBJECT

  private slots:
    // The rows pin the rules: --run-esptool counts only as the first word and then beats
    // --self-test; --self-test counts anywhere else and beats --gui-smoke; --gui-smoke alone still
    // gives the window.
    void role_for_arguments_data() {
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<Role>("role");
        QTest::newRow("no arguments") << QStringList{} << Role::Gui;
        QTest::newRow("worker first") << QStringList{"--run-esptool", "version"} << Role::Worker;
        QTest::newRow("worker alone") << QStringList{"--run-esptool"} << Role::Worker;
        QTest::newRow("worker word later") << QStringList{"-style", "--run-esptool"} << Role::Gui;
        QTest::newRow("self-test anywhere") << QStringList{"x", "--self-test"} << Role::SelfTest;
        QTest::newRow("self-test beats smoke")
            << QStringList{"--gui-smoke", "a.png", "--self-test"} << Role::SelfTest;
        QTest::newRow("worker beats self-test")
            << QStringList{"--run-esptool", "--self-test"} << Role::Worker;
        QTest::newRow("smoke is a window") << QStringList{"--gui-smoke", "a.png"} << Role::Gui;
    }

    // choose_role takes standard strings, so each argument is converted first.
    void role_for_arguments() {
        QFETCH(QStringList, args);
        QFETCH(Role, role);
        std::vector<std::string> words;
        for (const QString& arg : args) {
            words.push_back(arg.toStdString());
        }
        QCOMPARE(choose_role(words), role);
    }
};

// No application object; choose_role is tested as a plain function.
QTEST_APPLESS_MAIN(RolesTest)
#include "test_roles.moc"
