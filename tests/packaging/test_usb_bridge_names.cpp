// The port list's names for known USB serial bridges, and what it shows for
// every other port.

#include <QTest>

#include "window/usb_bridge_names.h"

class UsbBridgeNamesTest : public QObject {
    Q_OBJECT

  private slots:
    void known_ids_data() {
        QTest::addColumn<int>("vendor");
        QTest::addColumn<int>("product");
        QTest::addColumn<QString>("name");
        QTest::newRow("Espressif USB JTAG/serial")
            << 0x303a << 0x1001 << "Espressif USB JTAG/serial (ESP32-S3/C3/C6/H2)";
        QTest::newRow("Espressif USB CDC")
            << 0x303a << 0x0002 << "Espressif USB CDC (ESP32-S2/S3 native USB)";
        QTest::newRow("Espressif, any other product")
            << 0x303a << 0x4001 << "Espressif native USB device";
        QTest::newRow("CP210x") << 0x10c4 << 0xea60 << "CP210x USB to UART bridge";
        QTest::newRow("CH340") << 0x1a86 << 0x7523 << "CH340 USB to serial";
        QTest::newRow("CH9102") << 0x1a86 << 0x55d4 << "CH9102 USB to serial";
        QTest::newRow("FT232R") << 0x0403 << 0x6001 << "FTDI FT232R USB to serial";
        QTest::newRow("FT2232") << 0x0403 << 0x6010 << "FTDI FT2232 USB to serial";
        QTest::newRow("FT232H") << 0x0403 << 0x6014 << "FTDI FT232H USB to serial";
        QTest::newRow("FT-X") << 0x0403 << 0x6015 << "FTDI FT-X USB to serial";
        QTest::newRow("other WCH chip") << 0x1a86 << 0x55d3 << "";
        QTest::newRow("other Silicon Labs chip") << 0x10c4 << 0xea70 << "";
        QTest::newRow("other FTDI chip") << 0x0403 << 0x6011 << "";
        QTest::newRow("product id alone") << 0x0000 << 0xea60 << "";
    }

    void known_ids() {
        QFETCH(int, vendor);
        QFETCH(int, product);
        QFETCH(QString, name);
        QCOMPARE(usb_bridge_name(quint16(vendor), quint16(product)), name);
    }

    void description_data() {
        QTest::addColumn<bool>("has_ids");
        QTest::addColumn<int>("vendor");
        QTest::addColumn<int>("product");
        QTest::addColumn<QString>("driver_description");
        QTest::addColumn<QString>("manufacturer");
        QTest::addColumn<QString>("shown");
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
