// The form is stored on each finished change and on close, and comes back
// at the next start.

#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QTest>

#include "support/window_fakes.h"
#include "window/board_care.h"
#include "window/monitor_pane.h"

// Each test builds its own WindowFixture and reads fixture.settings directly, so stored keys can
// be checked between one window and the next window opened from the same fixture.
class SettingsTest : public QObject {
    Q_OBJECT

  private slots:
    // A fresh fixture has no stored keys, so every field must show its built-in default.
    void first_start_shows_the_defaults() {
        WindowFixture fixture;
        FlasherWindow& w = fixture.open();
        QVERIFY(w.bundled_tool_cb->isChecked());
        QVERIFY(w.esptool_python_edit->text().isEmpty());
        QVERIFY(w.esptool_script_edit->text().isEmpty());
        QVERIFY(!w.use_script_cb->isChecked());
        QVERIFY(w.file_edit->text().isEmpty());
        QCOMPARE(w.chip_combo->currentText(), QString("esp32"));
        QCOMPARE(w.baud_combo->currentText(), QString("921600"));
        QCOMPARE(w.preset_combo->currentIndex(), 0);
        QCOMPARE(w.addr_edit->text(), QString("0x0"));
        QVERIFY(!w.erase_cb->isChecked());
        QVERIFY(!w.verify_cb->isChecked());
        QVERIFY(w.compress_cb->isChecked());
        // Opening stores nothing.
        QVERIFY(fixture.settings->allKeys().isEmpty());
    }

    // The inner block only limits the name w and closes nothing, so the three keys checked after
    // it must already have been stored by the setters themselves.
    void board_choices_round_trip() {
        WindowFixture fixture;
        {
            FlasherWindow& w = fixture.open();
            QVERIFY(!w.board_care->keep_settings_cb->isChecked());
            QVERIFY(!w.monitor_pane->monitor_after_flash_cb->isChecked());
            QCOMPARE(w.monitor_pane->monitor_baud_combo->currentText(), QString("115200"));
            w.board_care->keep_settings_cb->setChecked(true);
            w.monitor_pane->monitor_after_flash_cb->setChecked(true);
            w.monitor_pane->monitor_baud_combo->setCurrentText("74880");
        }
        QCOMPARE(fixture.settings->value("board/keep_saved_settings").toBool(), true);
        QCOMPARE(fixture.settings->value("monitor/after_flash").toBool(), true);
        QCOMPARE(fixture.settings->value("monitor/baud").toString(), QString("74880"));

        // A second window opened from the same fixture reads the stored keys back, so the changed
        // checkboxes and the 74880 baud must show again.
        FlasherWindow& again = fixture.open();
        QVERIFY(again.board_care->keep_settings_cb->isChecked());
        QVERIFY(again.monitor_pane->monitor_after_flash_cb->isChecked());
        QCOMPARE(again.monitor_pane->monitor_baud_combo->currentText(), QString("74880"));
    }

    // Every field is moved off its default and then close() stores them all; close() must return
    // true because no task is running.
    void every_key_round_trips() {
        WindowFixture fixture;
        {
            FlasherWindow& w = fixture.open();
            // The reopened window still shows this box checked, so this choice is not carried
            // across starts.
            w.bundled_tool_cb->setChecked(false);
            // The surrounding spaces are expected to be trimmed before storing, since the stored
            // value checked below has none.
            w.esptool_python_edit->setText(" /opt/penv/bin/python ");
            w.esptool_script_edit->setText("/opt/esptool.py");
            w.use_script_cb->setChecked(true);
            w.file_edit->setText("/tmp/fw.bin");
            w.chip_combo->setCurrentText("esp32c6");
            w.baud_combo->setCurrentText("460800");
            // Index 2 is the preset whose address stays editable, as the reopened window's enabled
            // address field shows; 0x8000 is expected to survive only under that preset.
            w.preset_combo->setCurrentIndex(2);
            w.addr_edit->setText("0x8000");
            w.erase_cb->setChecked(true);
            w.verify_cb->setChecked(true);
            w.compress_cb->setChecked(false);
            QVERIFY(w.close());
        }
        QCOMPARE(fixture.settings->value("esptool/python").toString(),
                 QString("/opt/penv/bin/python"));
        QCOMPARE(fixture.settings->value("flash/preset_idx").toInt(), 2);

        FlasherWindow& again = fixture.open();
        QVERIFY(again.bundled_tool_cb->isChecked());  // never stored
        QCOMPARE(again.esptool_python_edit->text(), QString("/opt/penv/bin/python"));
        QCOMPARE(again.esptool_script_edit->text(), QString("/opt/esptool.py"));
        QVERIFY(again.use_script_cb->isChecked());
        QCOMPARE(again.file_edit->text(), QString("/tmp/fw.bin"));
        QCOMPARE(again.chip_combo->currentText(), QString("esp32c6"));
        QCOMPARE(again.baud_combo->currentText(), QString("460800"));
        QCOMPARE(again.preset_combo->currentIndex(), 2);
        QCOMPARE(again.addr_edit->text(), QString("0x8000"));
        QVERIFY(again.addr_edit->isEnabled());
        QVERIFY(again.erase_cb->isChecked());
        QVERIFY(again.verify_cb->isChecked());
        QVERIFY(!again.compress_cb->isChecked());
    }

    // Each row stores a raw preset value beside the address 0x200. Indexes 0 and 1 replace that
    // address with the preset's own, index 2 keeps it, and anything that is not a whole number
    // from 0 to 2 falls back to index 0 with 0x0.
    void stored_preset_and_address_data() {
        QTest::addColumn<QVariant>("preset");
        QTest::addColumn<int>("shown_index");
        QTest::addColumn<QString>("shown_address");

        QTest::newRow("app preset imposes its address") << QVariant(1) << 1 << "0x10000";
        QTest::newRow("custom keeps the stored address") << QVariant(2) << 2 << "0x200";
        QTest::newRow("merged preset imposes 0x0") << QVariant(0) << 0 << "0x0";
        QTest::newRow("not a whole number") << QVariant("abc") << 0 << "0x0";
        // "1.5" is stored as text and must be rejected as not a whole number, not rounded to 1.
        QTest::newRow("a fraction") << QVariant("1.5") << 0 << "0x0";
        QTest::newRow("above the range") << QVariant(3) << 0 << "0x0";
        QTest::newRow("below the range") << QVariant(-1) << 0 << "0x0";
    }

    // The address field is expected to be editable only when index 2 is shown, whatever value was
    // stored.
    void stored_preset_and_address() {
        QFETCH(QVariant, preset);
        QFETCH(int, shown_index);
        QFETCH(QString, shown_address);

        WindowFixture fixture;
        fixture.settings->setValue("flash/preset_idx", preset);
        fixture.settings->setValue("flash/address", "0x200");
        FlasherWindow& w = fixture.open();
        QCOMPARE(w.preset_combo->currentIndex(), shown_index);
        QCOMPARE(w.addr_edit->text(), shown_address);
        QCOMPARE(w.addr_edit->isEnabled(), shown_index == 2);
    }

    // Stored chip and baud values that the combos do not offer must not replace the defaults esp32
    // and 921600.
    void unknown_stored_choices_keep_the_defaults() {
        WindowFixture fixture;
        fixture.settings->setValue("flash/chip", "esp32p4");
        fixture.settings->setValue("flash/baud", "9600");
        FlasherWindow& w = fixture.open();
        QCOMPARE(w.chip_combo->currentText(), QString("esp32"));
        QCOMPARE(w.baud_combo->currentText(), QString("921600"));
    }

    // No close happens here, so each setter alone must leave its key in settings; choosing preset
    // 1 also stores that preset's address 0x10000 under flash/address.
    void each_finished_change_is_stored_at_once() {
        WindowFixture fixture;
        FlasherWindow& w = fixture.open();
        w.erase_cb->setChecked(true);
        QCOMPARE(fixture.settings->value("flash/erase").toBool(), true);
        w.baud_combo->setCurrentText("115200");
        QCOMPARE(fixture.settings->value("flash/baud").toString(), QString("115200"));
        w.preset_combo->setCurrentIndex(1);
        QCOMPARE(fixture.settings->value("flash/address").toString(), QString("0x10000"));

        // The fake prompts return this path from the file dialog, so _browse_file stores it as if
        // it had been picked.
        fixture.prompts->file_to_choose = "/tmp/chosen.bin";
        w._browse_file();
        QCOMPARE(fixture.settings->value("flash/firmware_path").toString(),
                 QString("/tmp/chosen.bin"));
    }

    // keyClicks finishes no edit, so the path key must still be absent; only Return ends the edit
    // and stores the typed text.
    void typing_saves_only_when_editing_finishes() {
        WindowFixture fixture;
        FlasherWindow& w = fixture.open();
        QTest::keyClicks(w.file_edit, "/tmp/typed.bin");
        QVERIFY(!fixture.settings->contains("flash/firmware_path"));
        QTest::keyClick(w.file_edit, Qt::Key_Return);
        QCOMPARE(fixture.settings->value("flash/firmware_path").toString(),
                 QString("/tmp/typed.bin"));
    }

    void unfinished_address_is_still_stored_on_close() {
        WindowFixture fixture;
        {
            FlasherWindow& w = fixture.open();
            w.preset_combo->setCurrentIndex(2);
            w.addr_edit->clear();
            QTest::keyClicks(w.addr_edit, "0x");
            QTest::keyClick(w.addr_edit, Qt::Key_Return);  // not acceptable: no finish
            // The stored 0x0 comes from the earlier preset change, because clearing and typing
            // finished no edit.
            QCOMPARE(fixture.settings->value("flash/address").toString(), QString("0x0"));
            // Closing stores each field as it stands, even text the field would not accept, so the
            // half-typed 0x reaches settings and the next window.
            QVERIFY(w.close());
        }
        QCOMPARE(fixture.settings->value("flash/address").toString(), QString("0x"));
        FlasherWindow& again = fixture.open();
        QCOMPARE(again.addr_edit->text(), QString("0x"));
    }
};

QTEST_MAIN(SettingsTest)
#include "test_settings.moc"
