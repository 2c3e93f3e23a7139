// The rfc2217:// port grammar as esptool users write it, and its refusals.

#include <QTest>

#include "esptool/base/errors.h"
#include "esptool/transport/open_port.h"
#include "esptool/transport/rfc2217_address.h"

using esptool::FatalError;
using esptool::parse_rfc2217_url;

class Rfc2217AddressTest : public QObject {
    Q_OBJECT

  private slots:
    // Rows without a timeout expect 3000 ms, so that is the value the parser fills in; a timeout
    // is written in seconds, so "0.5" becomes 500 and "10" becomes 10000. The IPv6 host comes back
    // without its brackets, and esptool options such as poll_modem or logging are accepted without
    // changing any field.
    void accepted_forms_data() {
        QTest::addColumn<QString>("url");
        QTest::addColumn<QString>("host");
        QTest::addColumn<int>("port");
        QTest::addColumn<bool>("ignore_set_control");
        QTest::addColumn<int>("timeout_ms");
        QTest::newRow("plain") << "rfc2217://192.168.1.20:4000"
                               << "192.168.1.20" << 4000 << false << 3000;
        QTest::newRow("no modem lines") << "rfc2217://rack.local:2001?ign_set_control"
                                        << "rack.local" << 2001 << true << 3000;
        QTest::newRow("both options") << "rfc2217://localhost:4000?ign_set_control&timeout=0.5"
                                      << "localhost" << 4000 << true << 500;
        QTest::newRow("upper-case scheme, trailing slash") << "RFC2217://host:1/"
                                                           << "host" << 1 << false << 3000;
        QTest::newRow("IPv6") << "rfc2217://[::1]:65535?timeout=10"
                              << "::1" << 65535 << false << 10000;
        QTest::newRow("esptool's other options") << "rfc2217://h:5?poll_modem&logging=debug"
                                                 << "h" << 5 << false << 3000;
    }

    void accepted_forms() {
        QFETCH(QString, url);
        QFETCH(QString, host);
        QFETCH(int, port);
        QFETCH(bool, ignore_set_control);
        QFETCH(int, timeout_ms);
        // parse_rfc2217_url throws esptool::FatalError on a refusal, so reaching the comparisons
        // means the form was accepted.
        const auto address = parse_rfc2217_url(url.toStdString());
        QCOMPARE(QString::fromStdString(address.host), host);
        QCOMPARE(int(address.port), port);
        QCOMPARE(address.ignore_set_control, ignore_set_control);
        QCOMPARE(int(address.network_timeout.count()), timeout_ms);
        // The address keeps the text exactly as given, upper-case scheme and trailing slash
        // included, so messages can quote what the user wrote.
        QCOMPARE(QString::fromStdString(address.text), url);
        QVERIFY(esptool::is_network_port(url.toStdString()));
    }

    // Each reason is a fragment that must appear somewhere in the error message, not the whole
    // message.
    void refusals_say_what_is_wrong_data() {
        QTest::addColumn<QString>("url");
        QTest::addColumn<QString>("reason");
        QTest::newRow("no port") << "rfc2217://host"
                                 << "port number is missing";
        QTest::newRow("port zero") << "rfc2217://host:0"
                                   << "not from 1 to 65535";
        QTest::newRow("port too big") << "rfc2217://host:70000"
                                      << "not from 1 to 65535";
        QTest::newRow("port not a number") << "rfc2217://host:ser"
                                           << "not a number";
        QTest::newRow("no host") << "rfc2217://:4000"
                                 << "host is missing";
        QTest::newRow("bare IPv6") << "rfc2217://::1:4000"
                                   << "brackets";
        QTest::newRow("path") << "rfc2217://host:4000/dev/ttyUSB0"
                              << "only a host and a port";
        QTest::newRow("unknown option") << "rfc2217://host:4000?baud=9600"
                                        << "unknown option 'baud'";
        QTest::newRow("bad timeout") << "rfc2217://host:4000?timeout=soon"
                                     << "timeout=soon";
        QTest::newRow("negative timeout") << "rfc2217://host:4000?timeout=-1"
                                          << "timeout=-1";
    }

    void refusals_say_what_is_wrong() {
        QFETCH(QString, url);
        QFETCH(QString, reason);
        // Only FatalError is caught, so any other exception type fails the row outside this check;
        // a return from the parser fails it through QFAIL.
        try {
            parse_rfc2217_url(url.toStdString());
            QFAIL("accepted");
        } catch (const FatalError& error) {
            const QString message = QString::fromStdString(error.what());
            QVERIFY2(message.contains(url) && message.contains(reason), qPrintable(message));
            // Every refusal also shows the expected form, whatever the reason.
            QVERIFY2(message.contains("rfc2217://HOST:PORT"), qPrintable(message));
        }
    }

    void device_paths_stay_local() {
        // None of these counts as a network port: a bare "rfc2217", or the scheme somewhere after
        // the start of the string.
        for (const char* path : {"/dev/ttyUSB0", "COM3", "rfc2217", "/tmp/rfc2217://x:1"}) {
            QVERIFY2(!esptool::is_network_port(path), path);
        }
    }
};

// The test runs under a QCoreApplication, so no display is needed.
QTEST_GUILESS_MAIN(Rfc2217AddressTest)
#include "test_rfc2217_address.moc"
