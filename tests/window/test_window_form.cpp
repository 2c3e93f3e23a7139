// The form: texts, defaults, layout rows, presets, the port list, the
// configuration group, the log and the running-state lock.

#include <QCheckBox>
#include <QComboBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QStatusBar>
#include <QTest>

#include "support/window_fakes.h"
#include "tool/esptool_words.h"
#include "window/network_port_list.h"

class WindowFormTest : public QObject {
    Q_OBJECT

  private slots:
    // Checks the state right after open(), before any user action: texts, which checkboxes start
    // ticked, combo contents and defaults, and that only Flash (not Stop) starts enabled.
    void texts_and_defaults() {
        WindowFixture fixture;
        FlasherWindow& w = fixture.open();
        QCOMPARE(w.windowTitle(), QString("Tolvane"));
        QCOMPARE(w.size(), QSize(920, 620));
        QCOMPARE(w.bundled_tool_cb->text(),
                 QString("Use bundled esptool — no Python or PlatformIO setup needed"));
        QVERIFY(w.bundled_tool_cb->isChecked());
        QCOMPARE(w.esptool_group->title(), QString("esptool configuration"));
        QCOMPARE(w.use_script_cb->text(),
                 QString("Use esptool.py path (instead of python -m esptool)"));
        QVERIFY(!w.use_script_cb->isChecked());
        QCOMPARE(w.autodetect_btn->text(), QString("Auto-detect PlatformIO"));
        QCOMPARE(w.detect_chip_btn->text(), QString("Detect chip (from port)"));
        QCOMPARE(w.esptool_python_browse->text(), QString("Browse…"));
        QCOMPARE(w.esptool_script_browse->text(), QString("Browse…"));
        QCOMPARE(w.browse_btn->text(), QString("Browse…"));
        QCOMPARE(w.refresh_btn->text(), QString("Refresh"));
        QCOMPARE(w.erase_cb->text(), QString("Erase flash before writing"));
        QCOMPARE(w.verify_cb->text(), QString("Verify after write (slower)"));
        QCOMPARE(w.compress_cb->text(), QString("Compress (-z)"));
        QVERIFY(!w.erase_cb->isChecked());
        QVERIFY(!w.verify_cb->isChecked());
        QVERIFY(w.compress_cb->isChecked());
        QCOMPARE(w.flash_btn->text(), QString("Flash"));
        QCOMPARE(w.stop_btn->text(), QString("Stop"));
        QVERIFY(w.flash_btn->isEnabled());
        QVERIFY(!w.stop_btn->isEnabled());

        // The texts are collected in order, so the comparison below checks the order of the chips
        // as well as which chips are listed.
        QStringList chips;
        for (int i = 0; i < w.chip_combo->count(); ++i) {
            chips << w.chip_combo->itemText(i);
        }
        // The first six keep their places; the engine's other two follow.
        QCOMPARE(chips, QStringList({"esp32", "esp32s2", "esp32s3", "esp32c3", "esp32c6", "esp32h2",
                                     "esp32c2", "esp8266"}));
        // The default chip is the first entry, while the default baud below is the fourth entry,
        // so defaults are not simply index 0.
        QCOMPARE(w.chip_combo->currentText(), QString("esp32"));
        QStringList bauds;
        for (int i = 0; i < w.baud_combo->count(); ++i) {
            bauds << w.baud_combo->itemText(i);
        }
        QCOMPARE(bauds,
                 QStringList({"115200", "230400", "460800", "921600", "1500000", "2000000"}));
        QCOMPARE(w.baud_combo->currentText(), QString("921600"));
        // A braced list of pointers is iterated here; none of the four combos is editable, so the
        // user can only pick listed values.
        for (QComboBox* combo : {w.port_combo, w.chip_combo, w.baud_combo, w.preset_combo}) {
            QVERIFY(!combo->isEditable());
        }

        // Preset 0 is current by default, which is why the address reads 0x0 and the field starts
        // disabled.
        QCOMPARE(w.preset_combo->count(), 3);
        QCOMPARE(w.preset_combo->itemText(0),
                 QString("Merged/combined image @ 0x0 (common for 'merged.bin')"));
        QCOMPARE(w.preset_combo->itemText(1),
                 QString("App image @ 0x10000 (common for Arduino/PlatformIO app.bin)"));
        QCOMPARE(w.preset_combo->itemText(2), QString("Custom address"));
        QCOMPARE(w.preset_combo->currentIndex(), 0);
        QCOMPARE(w.addr_edit->text(), QString("0x0"));
        QVERIFY(!w.addr_edit->isEnabled());

        QCOMPARE(w.progress->minimum(), 0);
        QCOMPARE(w.progress->maximum(), 100);
        QCOMPARE(w.progress->value(), 0);
        QVERIFY(w.log->isReadOnly());
        QVERIFY(w.log->toPlainText().isEmpty());
        // The window's own statusBar() must return the same widget held in status_bar, not a
        // second bar.
        QCOMPARE(w.statusBar(), w.status_bar);
        QVERIFY(w.file_edit->text().isEmpty());
    }

    // Each field is located in its grid and reported as "row:column:label", where the label is
    // whatever QLabel sits in column 0 of the same row, so a widget in the wrong row or column
    // shows up in the text.
    void form_rows_pair_labels_with_their_fields() {
        WindowFixture fixture;
        FlasherWindow& w = fixture.open();
        const auto label_beside = [](QWidget* field) {
            // The parent's top-level layout is tried first; the port and address fields live in a
            // grid nested inside it instead.
            auto* grid = qobject_cast<QGridLayout*>(field->parentWidget()->layout());
            if (grid == nullptr) {
                // The form grid is a nested layout of the central widget.
                for (QObject* child : field->parentWidget()->layout()->children()) {
                    auto* nested = qobject_cast<QGridLayout*>(child);
                    // The nested grid is picked only if it actually contains the field; when
                    // several match, the last one wins.
                    if (nested != nullptr && nested->indexOf(field) >= 0) {
                        grid = nested;
                    }
                }
            }
            int row = 0, column = 0, row_span = 0, column_span = 0;
            grid->getItemPosition(grid->indexOf(field), &row, &column, &row_span, &column_span);
            // A non-label widget in column 0 yields an empty label text rather than a failure.
            auto* label = qobject_cast<QLabel*>(grid->itemAtPosition(row, 0)->widget());
            return QString("%1:%2:%3").arg(row).arg(column).arg(label ? label->text() : "");
        };
        // The esptool rows start at row 0 and the port rows also start at row 0, which shows that
        // the two form sections use separate grids.
        QCOMPARE(label_beside(w.esptool_python_edit), QString("0:1:Python to run esptool:"));
        QCOMPARE(label_beside(w.esptool_script_edit), QString("1:1:esptool.py (optional):"));
        QCOMPARE(label_beside(w.port_combo), QString("0:1:Serial port:"));
        // The Refresh button shares the port's row in column 2, so it reports the "Serial port:"
        // label. Likewise, addr_edit sits beside the preset combo.
        QCOMPARE(label_beside(w.refresh_btn), QString("0:2:Serial port:"));
        QCOMPARE(label_beside(w.chip_combo), QString("1:1:Chip:"));
        QCOMPARE(label_beside(w.baud_combo), QString("2:1:Baud:"));
        QCOMPARE(label_beside(w.file_edit), QString("3:1:Firmware (.bin):"));
        QCOMPARE(label_beside(w.preset_combo), QString("4:1:Flash address:"));
        QCOMPARE(label_beside(w.addr_edit), QString("4:2:Flash address:"));
    }

    // Preset 1 writes 0x10000 and keeps the field locked. Custom (index 2) keeps the last imposed
    // address but unlocks the field. Going back to preset 0 restores 0x0 and locks it again.
    void presets_impose_their_address() {
        WindowFixture fixture;
        FlasherWindow& w = fixture.open();
        w.preset_combo->setCurrentIndex(1);
        QCOMPARE(w.addr_edit->text(), QString("0x10000"));
        QVERIFY(!w.addr_edit->isEnabled());
        w.preset_combo->setCurrentIndex(2);
        QCOMPARE(w.addr_edit->text(), QString("0x10000"));
        QVERIFY(w.addr_edit->isEnabled());
        w.preset_combo->setCurrentIndex(0);
        QCOMPARE(w.addr_edit->text(), QString("0x0"));
        QVERIFY(!w.addr_edit->isEnabled());
    }

    // The accepted form is a lower-case "0x" followed by hex digits of either case. A bare "0x"
    // counts as still being typed. An upper-case X, a missing prefix or a non-hex digit is
    // rejected outright.
    void address_validator_accepts_only_lower_case_prefix() {
        WindowFixture fixture;
        FlasherWindow& w = fixture.open();
        const QValidator* validator = w.addr_edit->validator();
        // The text is taken by value because validate() needs a modifiable QString reference; the
        // cursor position starts at 0 and is not inspected.
        const auto state = [validator](QString text) {
            int position = 0;
            return validator->validate(text, position);
        };
        QCOMPARE(state("0x1aF0"), QValidator::Acceptable);
        QCOMPARE(state("0x"), QValidator::Intermediate);
        QCOMPARE(state("0X10"), QValidator::Invalid);
        QCOMPARE(state("10000"), QValidator::Invalid);
        QCOMPARE(state("0x1g"), QValidator::Invalid);
    }

    // Two port entries give three items: one per port in the given order, then the "add network
    // port" item. Each port shows "device  —  description" as text and stores the bare device name
    // as item data.
    void port_list_entries_and_placeholders() {
        WindowFixture fixture;
        fixture.ports->entries = {{"/dev/ttyUSB0", "CP2102"}, {"/dev/ttyACM0", "USB JTAG"}};
        FlasherWindow& w = fixture.open();
        QCOMPARE(w.port_combo->count(), 3);
        QCOMPARE(w.port_combo->itemText(1), QString("/dev/ttyACM0  —  USB JTAG"));
        QCOMPARE(w.port_combo->itemData(1).toString(), QString("/dev/ttyACM0"));
        QCOMPARE(w.port_combo->itemText(2), QString("(add network port…)"));
        // The add item carries no data, which tells it apart from a real port.
        QVERIFY(!w.port_combo->itemData(2).isValid());
        QCOMPARE(w.port_combo->currentIndex(), 0);
        QVERIFY(w.port_combo->isEnabled());

        // Without local ports the list still offers to add a network port.
        fixture.ports->entries.clear();
        // Clicking Refresh re-reads the emptied list. A "(no ports found)" placeholder without
        // data takes index 0, and the combo stays enabled so the add item is still reachable.
        w.refresh_btn->click();
        QCOMPARE(w.port_combo->count(), 2);
        QCOMPARE(w.port_combo->itemText(0), QString("(no ports found)"));
        QVERIFY(!w.port_combo->itemData(0).isValid());
        QCOMPARE(w.port_combo->itemText(1), QString("(add network port…)"));
        QCOMPARE(w.port_combo->currentIndex(), 0);
        QVERIFY(w.port_combo->isEnabled());

        // When serial support is unavailable, the placeholder names QtSerialPort as not installed;
        // calling refresh_ports() directly repopulates the list just as the button does.
        fixture.ports->is_available = false;
        w.refresh_ports();
        QCOMPARE(w.port_combo->count(), 2);
        QVERIFY(w.port_combo->itemText(0).contains("QtSerialPort"));
        QVERIFY(w.port_combo->itemText(0).contains("not installed"));
        QCOMPARE(w.port_combo->itemText(1), QString("(add network port…)"));
    }

    void configuration_group_shown_exactly_when_bundled_is_unticked() {
        WindowFixture fixture;
        FlasherWindow& w = fixture.open();
        // The window is shown first because isVisible() is only true for widgets whose window is
        // on screen.
        w.show();
        QVERIFY(!w.esptool_group->isVisible());
        w.bundled_tool_cb->setChecked(false);
        QVERIFY(w.esptool_group->isVisible());
        // The Detect chip button becomes visible together with the configuration group.
        QVERIFY(w.detect_chip_btn->isVisible());
        w.bundled_tool_cb->setChecked(true);
        QVERIFY(!w.esptool_group->isVisible());
    }

    // The user's selection, positions 3 to 8, covers "st li" inside "first line". The appended
    // text must still land after "second line\n", and afterwards the cursor must sit at the end
    // with no selection left.
    void output_lands_at_the_end_wherever_the_user_clicked() {
        WindowFixture fixture;
        FlasherWindow& w = fixture.open();
        w._append_log("first line\nsecond line\n");
        QTextCursor cursor = w.log->textCursor();
        cursor.setPosition(3);
        cursor.setPosition(8, QTextCursor::KeepAnchor);
        w.log->setTextCursor(cursor);
        w._append_log("third");
        QCOMPARE(w.log->toPlainText(), QString("first line\nsecond line\nthird"));
        QVERIFY(w.log->textCursor().atEnd());
        QVERIFY(!w.log->textCursor().hasSelection());
    }

    // Each browse call opens a dialog with its own title and filter, and the prompts fixture
    // records each one as "mode|title|filter". An empty returned path leaves the script field
    // untouched, while the two chosen paths fill their fields.
    void file_dialogs_fill_their_field_unless_cancelled() {
        WindowFixture fixture;
        FlasherWindow& w = fixture.open();
        fixture.prompts->file_to_choose = "/tmp/app.bin";
        w._browse_file();
        fixture.prompts->file_to_choose = "/usr/bin/python3";
        w._browse_esptool_python();
        fixture.prompts->file_to_choose = "";
        w._browse_esptool_script();
        QCOMPARE(w.file_edit->text(), QString("/tmp/app.bin"));
        QCOMPARE(w.esptool_python_edit->text(), QString("/usr/bin/python3"));
        QVERIFY(w.esptool_script_edit->text().isEmpty());
        QCOMPARE(fixture.prompts->shown,
                 QStringList({"open|Select firmware binary|Binary files (*.bin);;All files (*.*)",
                              "open|Select Python interpreter (PlatformIO penv python "
                              "recommended)|All files (*.*)",
                              "open|Select esptool.py (optional)|Python files (*.py);;All "
                              "files (*.*)"}));
    }

    // _set_running(true) must disable every control in this list, including the forget button of
    // the network port list, and enable Stop; _set_running(false) must reverse both.
    void running_locks_the_form() {
        WindowFixture fixture;
        FlasherWindow& w = fixture.open();
        const QList<QWidget*> locked = {w.bundled_tool_cb,
                                        w.flash_btn,
                                        w.refresh_btn,
                                        w.browse_btn,
                                        w.chip_combo,
                                        w.baud_combo,
                                        w.file_edit,
                                        w.preset_combo,
                                        w.erase_cb,
                                        w.verify_cb,
                                        w.compress_cb,
                                        w.esptool_python_edit,
                                        w.esptool_python_browse,
                                        w.esptool_script_edit,
                                        w.esptool_script_browse,
                                        w.use_script_cb,
                                        w.autodetect_btn,
                                        w.detect_chip_btn,
                                        w.port_combo,
                                        w.network_ports->forget_port_btn,
                                        w.addr_edit};
        // Custom is chosen first so addr_edit is enabled before the lock, which lets the test see
        // it disabled by the lock and re-enabled by the unlock.
        w.preset_combo->setCurrentIndex(2);
        w._set_running(true);
        for (QWidget* control : locked) {
            // The message names the class of the control that stayed enabled, so a failure points
            // at the widget type.
            QVERIFY2(!control->isEnabled(), qPrintable(control->metaObject()->className()));
        }
        QVERIFY(w.stop_btn->isEnabled());
        w._set_running(false);
        for (QWidget* control : locked) {
            QVERIFY(control->isEnabled());
        }
        QVERIFY(!w.stop_btn->isEnabled());

        // Unlocking follows the preset: with a fixed-address preset, addr_edit stays disabled even
        // after _set_running(false).
        w.preset_combo->setCurrentIndex(1);
        w._set_running(false);
        QVERIFY(!w.addr_edit->isEnabled());
        // Network ports need no serial-port support: the list stays usable.
        fixture.ports->is_available = false;
        w.refresh_ports();
        w._set_running(false);
        QVERIFY(w.port_combo->isEnabled());
    }
};

// QTEST_MAIN provides main(), which creates the application object and runs each private slot as a
// test. The .moc include is required because the Q_OBJECT class is declared in this .cpp file.
QTEST_MAIN(WindowFormTest)
#include "test_window_form.moc"
