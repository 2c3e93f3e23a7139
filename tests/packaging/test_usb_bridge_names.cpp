// The port list's names for known USB serial bridges, and what it shows for
// every other port.

#include <QFile>
#include <QRegularExpression>
#include <QSet>
#include <QTest>

#include "window/usb_bridge_names.h"

class UsbBridgeNamesTest : public QObject {
    Q_OBJECT

  private slots:
    // The port list names exactly the devices the package's udev rule gives
    // to the user: a bridge named but not in the rule would be listed and
    // then refuse to open; one in the rule but unnamed shows a driver text.
    void names_cover_the_udev_rule() {
        // The path comes from a build-time macro.
        QFile rules(TOLVANE_UDEV_RULE);
        QVERIFY(rules.open(QIODevice::ReadOnly));
        // Captures the vendor and, when present, the product, each as four lowercase hex digits. A
        // line with only a vendor leaves the second capture empty, which gives a key like "303a:".
        const QRegularExpression id_match(
            R"re(ATTRS\{idVendor\}=="([0-9a-f]{4})"(?:, ATTRS\{idProduct\}=="([0-9a-f]{4})")?)re");
        QSet<QString> in_rule;
        for (const QString& line : QString::fromUtf8(rules.readAll()).split('\n')) {
            const auto match = id_match.match(line);
            // Lines starting with '#' are skipped even when they hold ids.
            if (!line.startsWith('#') && match.hasMatch())
                in_rule.insert(match.captured(1) + ":" + match.captured(2));
        }
        QSet<QString> named;
        for (const UsbBridge& bridge : known_usb_bridges()) {
            // A row for any product gives an empty product, so its key matches a vendor-wide rule
            // line.
            const QString product = bridge.product_id == UsbBridge::ANY_PRODUCT
                                        ? QString()
                                        : QString::asprintf("%04x", bridge.product_id);
            // Products of a vendor-wide rule need no line of their own.
            if (!product.isEmpty() &&
                in_rule.contains(QString::asprintf("%04x:", bridge.vendor_id)))
                continue;
            // Keys are built in the same lowercase "%04x" form as the rule's captures.
            named.insert(QString::asprintf("%04x:", bridge.vendor_id) + product);
        }
        // Set equality catches both sides: a named bridge missing from the rule and a rule line
        // with no name.
        QCOMPARE(named, in_rule);
    }

    // How a pair of ids is looked up, beyond the table itself.
    void lookup_data() {
        QTest::addColumn<int>("vendor");
        QTest::addColumn<int>("product");
        QTest::addColumn<bool>("named");
        QTest::newRow("exact product") << 0x1a86 << 0x7523 << true;
        QTest::newRow("any product of a vendor-wide row") << 0x303a << 0x4001 << true;
        // A known vendor with no vendor-wide row does not name its other products.
        QTest::newRow("other product of a known vendor") << 0x1a86 << 0x55d3 << false;
        // A product id alone matches nothing.
        QTest::newRow("product id alone") << 0x0000 << 0xea60 << false;
    }

    void lookup() {
        QFETCH(int, vendor);
        QFETCH(int, product);
        QFETCH(bool, named);
        // A pair counts as named when its name is not empty.
        QCOMPARE(!usb_bridge_name(quint16(vendor), quint16(product)).isEmpty(), named);
    }

    void exact_product_wins_over_its_vendor() {
        // 0x303a has both an exact row for 0x1001 and a vendor-wide row, so the two lookups must
        // give different names.
        QVERIFY(usb_bridge_name(0x303a, 0x1001) != usb_bridge_name(0x303a, 0x4001));
    }

    void description_data() {
        QTest::addColumn<bool>("has_ids");
        QTest::addColumn<int>("vendor");
        QTest::addColumn<int>("product");
        QTest::addColumn<QString>("driver_description");
        QTest::addColumn<QString>("manufacturer");
        QTest::addColumn<QString>("shown");
        // Order of choice: a known bridge name, then the driver's text, then the manufacturer,
        // then "serial port". With has_ids false, the ids are ignored even when they would be
        // known.
        QTest::newRow("known bridge wins over the driver's text")
            << true << 0x1a86 << 0x7523 << "USB Serial"
            << "QinHeng"
            << "CH340 USB to serial";
        QTest::newRow("unknown ids: driver's text") << true << 0x2341 << 0x0043 << "Arduino Uno"
                                                    << "Arduino"
                                                    << "Arduino Uno";
        QTest::newRow("no ids: driver's text") << false << 0x1a86 << 0x7523 << "ttyS0"
                                               << ""
                                               << "ttyS0";
        QTest::newRow("no description: manufacturer") << true << 0x2341 << 0x0043 << ""
                                                      << "Arduino"
                                                      << "Arduino";
        // A description of only spaces counts as none, so the manufacturer is shown.
        QTest::newRow("blank description: manufacturer") << false << 0 << 0 << "  "
                                                         << "Acme"
                                                         << "Acme";
        QTest::newRow("nothing known") << false << 0 << 0 << ""
                                       << ""
                                       << "serial port";
    }

    void description() {
        QFETCH(bool, has_ids);
        QFETCH(int, vendor);
        QFETCH(int, product);
        QFETCH(QString, driver_description);
        QFETCH(QString, manufacturer);
        QFETCH(QString, shown);
        QCOMPARE(serial_port_description(has_ids, quint16(vendor), quint16(product),
                                         driver_description, manufacturer),
                 shown);
    }
};

QTEST_GUILESS_MAIN(UsbBridgeNamesTest)
#include "test_usb_bridge_names.moc"
