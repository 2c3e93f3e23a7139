// Construction of the form, the port list, the address presets, the file
// dialogs and the running-state lock.

#include <QCheckBox>
#include <QComboBox>
#include <QFontDatabase>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QRegularExpressionValidator>
#include <QSettings>
#include <QSplitter>
#include <QStatusBar>
#include <QTextCursor>
#include <QVBoxLayout>

#include "tool/esptool_words.h"
#include "window/board_care.h"
#include "window/file_table.h"
#include "window/flasher_window.h"
#include "window/monitor_pane.h"
#include "window/network_port_list.h"

namespace {

// Shared by the esptool grid and the main form so both use the same 10 px column gap and 8 px row
// gap.
QGridLayout* spaced_grid() {
    auto* grid = new QGridLayout;
    grid->setHorizontalSpacing(10);
    grid->setVerticalSpacing(8);
    return grid;
}

}  // namespace

// Any seam left empty is filled with the system port lister or the dialog prompts, so tests can
// pass their own and the program passes none.
FlasherWindow::FlasherWindow(QSettings* settings, WindowSeams seams) : _seams(std::move(seams)) {
    if (!_seams.ports) {
        _seams.ports = make_system_port_lister();
    }
    if (!_seams.prompts) {
        _seams.prompts = make_dialog_prompts();
    }

    setWindowTitle("Tolvane");
    resize(920, 620);

    if (settings == nullptr) {
        // With no settings given, the window creates and owns its own store; in both cases
        // _settings is a non-owning pointer that all other code uses.
        _own_settings = std::make_unique<QSettings>("Tolvane", "TolvaneGUI");
        settings = _own_settings.get();
    }
    _settings = settings;

    // The order matters: _build_board_concerns uses the widgets made by _build_controls, and the
    // connections below need both sets of widgets.
    _create_task_runner();
    _build_controls();
    _build_board_concerns();

    connect(bundled_tool_cb, &QCheckBox::toggled, this,
            [this](bool ticked) { esptool_group->setVisible(!ticked); });
    connect(refresh_btn, &QPushButton::clicked, this, &FlasherWindow::refresh_ports);
    connect(browse_btn, &QPushButton::clicked, this, &FlasherWindow::_browse_file);
    connect(esptool_python_browse, &QPushButton::clicked, this,
            &FlasherWindow::_browse_esptool_python);
    connect(esptool_script_browse, &QPushButton::clicked, this,
            &FlasherWindow::_browse_esptool_script);
    connect(preset_combo, &QComboBox::currentIndexChanged, this,
            &FlasherWindow::_on_preset_changed);
    connect(autodetect_btn, &QPushButton::clicked, this, &FlasherWindow::_autodetect_platformio);
    connect(detect_chip_btn, &QPushButton::clicked, this, &FlasherWindow::detect_chip_from_port);
    connect(flash_btn, &QPushButton::clicked, this, &FlasherWindow::start_flash);
    connect(stop_btn, &QPushButton::clicked, this, &FlasherWindow::stop);

    // The port list is filled before the settings are loaded and the preset is applied, and the
    // save triggers are connected last, after those calls have set the widgets.
    refresh_ports();
    _load_settings();
    _on_preset_changed();
    _connect_save_triggers();
}

FlasherWindow::~FlasherWindow() {
    // The monitor is stopped here, while monitor_pane is still alive, before the members are torn
    // down.
    monitor_pane->stop();
    // A run still going is killed with the process object; its signals must
    // not reach members already destroyed.
    _proc->disconnect(this);
}

void FlasherWindow::_build_controls() {
    auto* central = new QWidget(this);
    auto* column = new QVBoxLayout(central);

    // Ticked by default, which matches esptool_group being created hidden just below.
    bundled_tool_cb = new QCheckBox("Use bundled esptool — no Python or PlatformIO setup needed");
    bundled_tool_cb->setChecked(true);
    column->addWidget(bundled_tool_cb);

    esptool_group = new QGroupBox("esptool configuration");
    auto* tool_grid = spaced_grid();
    esptool_python_edit = new QLineEdit;
    esptool_python_browse = new QPushButton("Browse…");
    esptool_script_edit = new QLineEdit;
    esptool_script_browse = new QPushButton("Browse…");
    use_script_cb = new QCheckBox("Use esptool.py path (instead of python -m esptool)");
    autodetect_btn = new QPushButton("Auto-detect PlatformIO");
    detect_chip_btn = new QPushButton("Detect chip (from port)");
    tool_grid->addWidget(new QLabel("Python to run esptool:"), 0, 0);
    tool_grid->addWidget(esptool_python_edit, 0, 1);
    tool_grid->addWidget(esptool_python_browse, 0, 2);
    tool_grid->addWidget(new QLabel("esptool.py (optional):"), 1, 0);
    tool_grid->addWidget(esptool_script_edit, 1, 1);
    tool_grid->addWidget(esptool_script_browse, 1, 2);
    tool_grid->addWidget(use_script_cb, 2, 0, 1, 3);
    tool_grid->addWidget(autodetect_btn, 3, 0, 1, 3);
    tool_grid->addWidget(detect_chip_btn, 4, 0, 1, 3);
    esptool_group->setLayout(tool_grid);
    esptool_group->setVisible(false);
    column->addWidget(esptool_group);

    auto* form = spaced_grid();
    port_combo = new QComboBox;
    refresh_btn = new QPushButton("Refresh");
    // Needs port_combo, _settings and the prompts to exist already; it adds its own items to
    // port_combo and supplies the forget button placed in column 3 of the form.
    network_ports = new NetworkPortList(port_combo, *_settings, *_seams.prompts, this);
    connect(network_ports, &NetworkPortList::list_changed, this,
            [this](const QString& device, const QString& message) {
                refresh_ports();
                if (!device.isEmpty()) {
                    _select_port(device);
                }
                _show_status(message, 5000);
            });
    chip_combo = new QComboBox;
    chip_combo->addItems(CHIPS);
    chip_combo->setCurrentText("esp32");
    baud_combo = new QComboBox;
    baud_combo->addItems(BAUDS);
    baud_combo->setCurrentText("921600");
    file_edit = new QLineEdit;
    browse_btn = new QPushButton("Browse…");
    preset_combo = new QComboBox;
    preset_combo->addItems(ADDRESS_PRESETS);
    // Starts as "0x0" and disabled, which is the same state _on_preset_changed sets for preset
    // index 0; the validator only lets text matching FLASH_ADDRESS_PATTERN be typed.
    addr_edit = new QLineEdit("0x0");
    addr_edit->setValidator(
        new QRegularExpressionValidator(QRegularExpression(FLASH_ADDRESS_PATTERN), addr_edit));
    addr_edit->setEnabled(false);
    form->addWidget(new QLabel("Serial port:"), 0, 0);
    form->addWidget(port_combo, 0, 1);
    form->addWidget(refresh_btn, 0, 2);
    form->addWidget(network_ports->forget_port_btn, 0, 3);
    form->addWidget(new QLabel("Chip:"), 1, 0);
    form->addWidget(chip_combo, 1, 1);
    form->addWidget(new QLabel("Baud:"), 2, 0);
    form->addWidget(baud_combo, 2, 1);
    form->addWidget(new QLabel("Firmware (.bin):"), 3, 0);
    form->addWidget(file_edit, 3, 1);
    form->addWidget(browse_btn, 3, 2);
    form->addWidget(new QLabel("Flash address:"), 4, 0);
    form->addWidget(preset_combo, 4, 1);
    form->addWidget(addr_edit, 4, 2);
    column->addLayout(form);
    // FileTable shares the firmware path, address and chip widgets with the form and gets its own
    // RunHost for starting runs.
    file_table =
        new FileTable({file_edit, addr_edit, chip_combo}, _run_host(), *_seams.prompts, this);
    connect(file_table, &FileTable::changed, this, &FlasherWindow::_save_settings);
    connect(file_table, &FileTable::partition_table_offset_named, this,
            [this](quint32 offset) { board_care->set_partition_table_offset(offset); });
    column->addWidget(file_table);
    file_table->take_drops_on(this);

    auto* options = new QHBoxLayout;
    erase_cb = new QCheckBox("Erase flash before writing");
    compress_cb = new QCheckBox("Compress (-z)");
    compress_cb->setChecked(true);
    verify_cb = new QCheckBox("Verify after write (slower)");
    options->addWidget(erase_cb);
    options->addWidget(compress_cb);
    options->addWidget(verify_cb);
    options->addStretch(1);
    column->addLayout(options);

    auto* buttons = new QHBoxLayout;
    flash_btn = new QPushButton("Flash");
    stop_btn = new QPushButton("Stop");
    stop_btn->setEnabled(false);
    buttons->addWidget(flash_btn);
    buttons->addWidget(stop_btn);
    buttons->addStretch(1);
    column->addLayout(buttons);

    progress = new QProgressBar;
    // The bar shows whole percentages from 0 to 100.
    progress->setRange(0, 100);
    progress->setValue(0);
    column->addWidget(progress);

    log = new QPlainTextEdit;
    log->setReadOnly(true);
    log->setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
    // Stretch 1 gives the log all the spare height in the column; the other rows keep their
    // natural size.
    column->addWidget(log, 1);

    setCentralWidget(central);
    status_bar = new QStatusBar(this);
    setStatusBar(status_bar);
}

// Items that name a device carry it as item data; placeholder items such as NO_PORTS_TEXT carry
// none, so the loop at the end can tell them apart from real ports.
void FlasherWindow::refresh_ports() {
    port_combo->clear();
    if (!_seams.ports->available()) {
        port_combo->addItem(SERIAL_SUPPORT_MISSING_TEXT);
    } else if (const QList<PortEntry> ports = _seams.ports->ports(); ports.isEmpty()) {
        port_combo->addItem(NO_PORTS_TEXT);
    } else {
        for (const PortEntry& port : ports) {
            port_combo->addItem(port.device + "  —  " + port.description, port.device);
        }
    }
    // Network ports need no serial-port support, so the list stays usable.
    network_ports->append_items();
    // The combo is enabled even when it holds only placeholders, because network ports can still
    // be added from it.
    port_combo->setEnabled(true);
    // Selects the first item that carries a device. Example: with no serial support, index 0 is
    // the placeholder, so the first remembered network port is chosen. If no item carries data,
    // the selection stays where clear and addItem left it.
    for (int index = 0; index < port_combo->count(); ++index) {
        if (port_combo->itemData(index).isValid()) {
            port_combo->setCurrentIndex(index);
            break;
        }
    }
}

void FlasherWindow::_on_preset_changed() {
    // Index 0 fixes the address at 0x0 and index 1 fixes it at 0x10000, both read-only. Any other
    // index keeps the current text and lets it be edited.
    switch (preset_combo->currentIndex()) {
        case 0:
            addr_edit->setText("0x0");
            addr_edit->setEnabled(false);
            break;
        case 1:
            addr_edit->setText("0x10000");
            addr_edit->setEnabled(false);
            break;
        default:
            addr_edit->setEnabled(true);
            break;
    }
}

void FlasherWindow::_select_port(const QString& device) {
    // Matches on item data, that is the device name, not on the shown text; an unknown device
    // leaves the selection as it was.
    const int index = port_combo->findData(device);
    if (index >= 0) {
        port_combo->setCurrentIndex(index);
    }
}

void FlasherWindow::_browse_file() {
    const QString path = _seams.prompts->open_file(this, "Select firmware binary",
                                                   "Binary files (*.bin);;All files (*.*)");
    // A cancelled dialog returns an empty path, which leaves the field and the saved settings
    // untouched.
    if (!path.isEmpty()) {
        file_edit->setText(path);
        _save_settings();
    }
}

void FlasherWindow::_browse_esptool_python() {
    const QString path = _seams.prompts->open_file(
        this, "Select Python interpreter (PlatformIO penv python recommended)", "All files (*.*)");
    if (!path.isEmpty()) {
        esptool_python_edit->setText(path);
        _save_settings();
    }
}

void FlasherWindow::_browse_esptool_script() {
    const QString path = _seams.prompts->open_file(this, "Select esptool.py (optional)",
                                                   "Python files (*.py);;All files (*.*)");
    if (!path.isEmpty()) {
        esptool_script_edit->setText(path);
        _save_settings();
    }
}

void FlasherWindow::_set_running(bool running) {
    const bool idle = !running;
    // Every control that could change the request is locked while a run goes, and unlocked again
    // when it ends.
    for (QWidget* control : std::initializer_list<QWidget*>{
             bundled_tool_cb, flash_btn, refresh_btn, browse_btn, chip_combo, baud_combo, file_edit,
             preset_combo, erase_cb, verify_cb, compress_cb, esptool_python_edit,
             esptool_python_browse, esptool_script_edit, esptool_script_browse, use_script_cb,
             autodetect_btn, detect_chip_btn}) {
        control->setEnabled(idle);
    }
    stop_btn->setEnabled(running);
    // The port list is unlocked only if it has at least one item.
    port_combo->setEnabled(idle && port_combo->count() > 0);
    network_ports->set_idle(idle);
    // The address field is unlocked again only for preset index 2, so fixed presets stay read-only
    // after a run.
    addr_edit->setEnabled(idle && preset_combo->currentIndex() == 2);
    board_care->set_idle(idle);
    monitor_pane->set_run_active(running);
    file_table->set_idle(idle);
}

void FlasherWindow::_append_log(const QString& text) {
    // Text is added at the end whatever the reader has selected, and the view's cursor is moved
    // there so the newest output stays in view; chunks are inserted as they are, with no newline
    // added.
    QTextCursor cursor = log->textCursor();
    cursor.movePosition(QTextCursor::End);
    cursor.insertText(text);
    cursor.movePosition(QTextCursor::End);
    log->setTextCursor(cursor);
}

void FlasherWindow::_show_status(const QString& text, int timeout_ms) {
    // A timeout of 0 keeps the message until another one replaces it.
    status_bar->showMessage(text, timeout_ms);
}

void FlasherWindow::_build_board_concerns() {
    auto* column = qobject_cast<QVBoxLayout*>(centralWidget()->layout());

    // The board-care bar is placed above the progress bar, so the progress bar must already be in
    // the column.
    board_care = new BoardCare(_run_host(), *_seams.prompts, this);
    column->insertWidget(column->indexOf(progress), board_care);
    connect(this, &FlasherWindow::process_output_ended, board_care, &BoardCare::note_output);
    // Another port may be another board: its MAC is not known yet.
    connect(port_combo, &QComboBox::currentIndexChanged, board_care, &BoardCare::forget_board);

    monitor_pane = new MonitorPane(_seams.prompts.get());
    connect(file_table, &FileTable::elf_named, monitor_pane, &MonitorPane::set_elf);
    connect(monitor_pane, &MonitorPane::start_requested, this, &FlasherWindow::_start_monitor);
    connect(this, &FlasherWindow::run_starting, monitor_pane, &MonitorPane::stop);

    // The board's output beside the log, the log keeping the spare height.
    auto* panes = new QSplitter(Qt::Horizontal);
    column->replaceWidget(log, panes);
    panes->addWidget(log);
    panes->addWidget(monitor_pane);
    panes->setStretchFactor(0, 3);
    panes->setStretchFactor(1, 2);
}

RunHost FlasherWindow::_run_host() {
    RunHost host;
    host.form = [this] { return _run_form(); };
    host.busy = [this] { return _process_busy(); };
    // start hands ownership of the Run to _start_run.
    host.start = [this](std::unique_ptr<Run> run) { return _start_run(std::move(run)); };
    host.log = [this](const QString& text) { _append_log(text); };
    host.reset_progress = [this] { progress->setValue(0); };
    host.restart_log = [this] {
        progress->setValue(0);
        log->clear();
    };
    return host;
}

void FlasherWindow::import_build_from(const QString& path) {
    file_table->import_build_from(path);
}
