// Network ports in the port list: adding one through the dialog, the stored
// list, forgetting one, and URLs in TOLVANE_EXTRA_PORTS.

#include <QComboBox>
#include <QPushButton>
#include <QTest>

#include "support/window_fakes.h"
#include "window/network_port_list.h"
#include "window/network_ports.h"

namespace {

// Collects the combo's visible texts in order, ignoring item data.
QStringList items(const QComboBox* combo) {
    QStringList texts;
    for (int i = 0; i < combo->count(); ++i) {
        texts << combo->itemText(i);
    }
    return texts;
}

// Picks the last item, "(add network port…)", and emits activated by hand, because setCurrentIndex
// does not emit activated in Qt.
void choose_add_item(FlasherWindow& w) {
    const int last = w.port_combo->count() - 1;
    w.port_combo->setCurrentIndex(last);
    emit w.port_combo->activated(last);
}

}  // namespace

class NetworkPortsTest : public QObject {
    Q_OBJECT

  private slots:
    void added_port_is_listed_after_local_ports_and_remembered() {
        WindowFixture fixture;
        // The host has padding, which must be trimmed in the URL. The true third field adds
        // "?ign_set_control".
        fixture.prompts->network_port = NetworkPortChoice{" rack.local ", 2001, true};
        FlasherWindow& w = fixture.open();
        choose_add_item(w);

        const QString url = "rfc2217://rack.local:2001?ign_set_control";
        QCOMPARE(fixture.prompts->shown, QStringList{"network port"});
        // The network port goes after the local port and before the add item. It is selected and
        // stored under ports/network as its URL.
        QCOMPARE(items(w.port_combo),
                 QStringList({"/dev/ttyUSB0  —  CP2102 USB to UART", url + "  —  network port",
                              "(add network port…)"}));
        QCOMPARE(w.port_combo->currentData().toString(), url);
        QCOMPARE(fixture.settings->value("ports/network").toStringList(), QStringList{url});
        QVERIFY(!fixture.settings->contains("flash/chip"));  // the form's keys are untouched

        // A second port goes after the first; both come back in a new window.
        fixture.prompts->network_port = NetworkPortChoice{"::1", 4000, false};
        // An IPv6 host must come out bracketed, with no query since the third field is false.
        choose_add_item(w);
        // Dropping the window and opening a new one makes the list come from settings. The extra
        // local port pushes the network entries to index 2.
        fixture.window.reset();
        fixture.ports->entries.append(PortEntry{"/dev/ttyACM0", "USB JTAG"});
        FlasherWindow& again = fixture.open();
        QCOMPARE(items(again.port_combo).mid(2),
                 QStringList({url + "  —  network port", "rfc2217://[::1]:4000  —  network port",
                              "(add network port…)"}));
        // The reopened window selects the first local port, not the last network port added.
        QCOMPARE(again.port_combo->currentIndex(), 0);
    }

    void cancelled_or_bad_dialog_changes_nothing_data() {
        QTest::addColumn<bool>("cancel");
        QTest::addColumn<QString>("host");
        QTest::addColumn<QString>("warning");
        // In the cancelled row no choice is given to the fake prompts, which the test uses as the
        // dialog being dismissed.
        QTest::newRow("cancelled") << true << ""
                                   << "";
        QTest::newRow("empty host") << false << "  "
                                    << "warn|Network port|Enter the host name or IP address of "
                                       "the server.";
        QTest::newRow("host with a path") << false << "host/dev"
                                          << "warn|Network port|A host name cannot contain '/'.";
    }

    void cancelled_or_bad_dialog_changes_nothing() {
        QFETCH(bool, cancel);
        QFETCH(QString, host);
        QFETCH(QString, warning);
        WindowFixture fixture;
        fixture.ports->entries.append(PortEntry{"/dev/ttyACM0", "USB JTAG"});
        if (!cancel) {
            fixture.prompts->network_port = NetworkPortChoice{host, 4000, false};
        }
        FlasherWindow& w = fixture.open();
        w.port_combo->setCurrentIndex(1);
        choose_add_item(w);
        // Still two local ports plus the add item, with the earlier selection back in place.
        // shown.mid(1) skips the dialog itself and leaves only the warning, if there is one.
        QCOMPARE(w.port_combo->count(), 3);
        QCOMPARE(w.port_combo->currentIndex(), 1);
        QVERIFY(!fixture.settings->contains("ports/network"));
        QCOMPARE(fixture.prompts->shown.mid(1),
                 warning.isEmpty() ? QStringList() : QStringList{warning});
    }

    void forgetting_removes_the_port_for_good() {
        WindowFixture fixture;
        fixture.ports->entries.clear();
        // Stored URLs are listed even when no local port is found; "b" keeps its query.
        fixture.settings->setValue("ports/network",
                                   QStringList{"rfc2217://a:1", "rfc2217://b:2?ign_set_control"});
        FlasherWindow& w = fixture.open();
        // The window has to be shown, because isVisible is false for any child of a hidden window.
        w.show();
        // No local port: the first network port is selected, not the placeholder.
        QCOMPARE(w.port_combo->itemText(0), QString("(no ports found)"));
        QCOMPARE(w.port_combo->currentData().toString(), QString("rfc2217://a:1"));
        QVERIFY(w.network_ports->forget_port_btn->isVisible());
        // The "(no ports found)" placeholder cannot be forgotten, so the button hides.
        w.port_combo->setCurrentIndex(0);
        QVERIFY(!w.network_ports->forget_port_btn->isVisible());

        // Index 2 is "b". Forgetting it removes it from both the combo and settings.
        w.port_combo->setCurrentIndex(2);
        w.network_ports->forget_port_btn->click();
        QCOMPARE(items(w.port_combo),
                 QStringList({"(no ports found)", "rfc2217://a:1  —  network port",
                              "(add network port…)"}));
        QCOMPARE(fixture.settings->value("ports/network").toStringList(),
                 QStringList{"rfc2217://a:1"});
        // The second click removes "a", which is selected once "b" is gone. With nothing left, the
        // settings key is removed rather than kept as an empty list.
        w.network_ports->forget_port_btn->click();
        QCOMPARE(items(w.port_combo), QStringList({"(no ports found)", "(add network port…)"}));
        QVERIFY(!fixture.settings->contains("ports/network"));
        QVERIFY(!w.network_ports->forget_port_btn->isVisible());
    }

    void extra_ports_keep_urls_whole_data() {
        QTest::addColumn<QString>("value");
        QTest::addColumn<QChar>("separator");
        QTest::addColumn<QStringList>("entries");
        // Entries are split on ':', yet a URL contains colons of its own, so the scheme, host:port
        // and query have to stay in one piece.
        QTest::newRow("paths") << "/tmp/ttyESP:/dev/ttyS9" << QChar(':')
                               << QStringList({"/tmp/ttyESP", "/dev/ttyS9"});
        QTest::newRow("URLs among paths")
            << "/tmp/a:rfc2217://127.0.0.1:4000?ign_set_control:rfc2217://h:5:/tmp/b" << QChar(':')
            << QStringList({"/tmp/a", "rfc2217://127.0.0.1:4000?ign_set_control", "rfc2217://h:5",
                            "/tmp/b"});
        // The colons inside the brackets stay part of the URL, and the empty entry between the two
        // separators after 4000 is dropped.
        QTest::newRow("IPv6") << "rfc2217://[::1]:4000::/tmp/b" << QChar(':')
                              << QStringList({"rfc2217://[::1]:4000", "/tmp/b"});
        QTest::newRow("URL without a port")
            << "rfc2217://h" << QChar(':') << QStringList({"rfc2217://h"});
        // With ';' as the separator, the URL's own colon causes no split.
        QTest::newRow("Windows") << "COM3;rfc2217://h:4000;COM4" << QChar(';')
                                 << QStringList({"COM3", "rfc2217://h:4000", "COM4"});
    }

    void extra_ports_keep_urls_whole() {
        QFETCH(QString, value);
        QFETCH(QChar, separator);
        QFETCH(QStringList, entries);
        QCOMPARE(split_extra_ports(value, separator), entries);
    }
};

QTEST_MAIN(NetworkPortsTest)
#include "test_network_ports.moc"
