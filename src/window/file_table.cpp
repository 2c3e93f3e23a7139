/*
 * Manages the group of further files written after the firmware field. Each FlashRowEditor row
 * sits in the column above the buttons, numbered from 1 and renumbered after a removal.
 * `planned_files` checks the firmware field and the enabled rows and gathers images, rows, names
 * and progress sizes, warning and returning nothing on any problem. `run_for` turns such a plan
 * into a Run: ELF images are converted first in the run's folder, then a caller-given continuation
 * plans the real work. Rows persist as a settings array.
 */
#include "window/file_table.h"

#include <QComboBox>
#include <QFileInfo>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QPushButton>
#include <QSettings>
#include <QVBoxLayout>

#include "tool/flash_row_checks.h"
#include "tool/run_plan.h"
#include "window/address_presets.h"
#include "window/firmware_paths.h"
#include "window/flash_row_editor.h"
#include "window/user_prompts.h"

namespace {

// An ELF file is converted to its image when written.
const QString ROW_FILTER =
    QStringLiteral("Binary files (*.bin);;ELF files (*.elf);;All files (*.*)");
// `save_settings` removes this key before writing, so a shorter list leaves no stale entries
// behind.
const QString ROWS_KEY = QStringLiteral("project/rows");

// Lowercase hex with no padding: 65536 gives "0x10000".
QString hex_address(quint32 address) {
    return "0x" + QString::number(address, 16);
}

}  // namespace

FileTable::FileTable(FormFields form, RunHost host, UserPrompts& prompts, QWidget* dialog_parent)
    : QGroupBox("Further files (written after the firmware above)"),
      _form(form),
      _host(std::move(host)),
      _prompts(prompts),
      _dialog_parent(dialog_parent) {
    auto* column = new QVBoxLayout(this);
    auto* buttons = new QHBoxLayout;
    add_file_btn = new QPushButton("Add file…");
    import_btn = new QPushButton("Import build…");
    import_btn->setToolTip(
        "Read the files and addresses of an ESP-IDF, PlatformIO, Arduino or ESP Web Tools build");
    merge_btn = new QPushButton("Save as one image…");
    merge_btn->setToolTip("Merge the files to be written into one image at 0x0");
    buttons->addWidget(add_file_btn);
    buttons->addWidget(import_btn);
    buttons->addWidget(merge_btn);
    buttons->addStretch(1);
    column->addLayout(buttons);

    connect(add_file_btn, &QPushButton::clicked, this, &FileTable::_add_file);
    connect(import_btn, &QPushButton::clicked, this, &FileTable::_choose_build);
    connect(merge_btn, &QPushButton::clicked, this, &FileTable::save_as_one_image);
}

FlashRowEditor* FileTable::add_row(const FlashRow& row, int preset_index) {
    auto* editor = new FlashRowEditor;
    editor->set_row(row, preset_index);
    file_rows << editor;
    // The row's number is 1-based, its position in `file_rows`.
    editor->set_number(file_rows.size());
    // Rows sit above the buttons.
    auto* column = static_cast<QVBoxLayout*>(layout());
    // The button layout is item 0 of the column. Inserting at size - 1 puts each new row after the
    // earlier rows and before the buttons.
    column->insertWidget(file_rows.size() - 1, editor);

    connect(editor, &FlashRowEditor::changed, this, &FileTable::changed);
    // Each lambda captures its own editor, so a click removes or fills the row that sent it.
    connect(editor, &FlashRowEditor::remove_requested, this,
            [this, editor] { _remove_row(editor); });
    connect(editor, &FlashRowEditor::browse_requested, this, [this, editor] {
        const QString path =
            _prompts.open_file(_dialog_parent, "Select a file to write", ROW_FILTER);
        if (!path.isEmpty()) {
            editor->file_edit->setText(path);
            emit changed();
        }
    });
    return editor;
}

void FileTable::_add_file() {
    const QString path = _prompts.open_file(_dialog_parent, "Add a file to write", ROW_FILTER);
    if (path.isEmpty()) {
        return;
    }
    // The last preset is the custom address, and the row's 0 address is cleared right after.
    FlashRowEditor* editor = add_row({true, 0, path}, ADDRESS_PRESETS.size() - 1);
    // Its address is the person's to give.
    editor->addr_edit->clear();
    editor->addr_edit->setFocus();
    emit changed();
}

void FileTable::_remove_row(FlashRowEditor* row) {
    file_rows.removeOne(row);
    // `deleteLater` waits for the event loop, so the editor that emitted `remove_requested` is not
    // destroyed inside its own signal; `hide` takes it off screen at once.
    row->deleteLater();
    row->hide();
    // The rest are renumbered: removing row 2 of 3 makes the last row number 2.
    for (int index = 0; index < file_rows.size(); ++index) {
        file_rows.at(index)->set_number(index + 1);
    }
    emit changed();
}

void FileTable::set_rows(const FlashRows& rows) {
    for (FlashRowEditor* row : std::as_const(file_rows)) {
        row->hide();
        row->deleteLater();
    }
    file_rows.clear();
    for (const FlashRow& row : rows) {
        // Restored rows all take the custom-address preset.
        add_row(row, ADDRESS_PRESETS.size() - 1);
    }
    emit changed();
}

bool FileTable::has_enabled_rows() const {
    return std::any_of(file_rows.begin(), file_rows.end(),
                       [](const FlashRowEditor* row) { return row->enabled(); });
}

void FileTable::set_idle(bool idle) {
    for (QWidget* control : std::initializer_list<QWidget*>{add_file_btn, import_btn, merge_btn}) {
        control->setEnabled(idle);
    }
    for (FlashRowEditor* row : std::as_const(file_rows)) {
        row->set_idle(idle);
    }
}

std::optional<PlannedFiles> FileTable::planned_files() {
    PlannedFiles planned;
    FlashRows rows;
    QStringList problems;
    // Every planned file adds an image, a name and a progress size. A row is added only when the
    // address fits in 32 bits, and a checked row only for a non-ELF file, since an ELF is checked
    // after conversion. Images and rows differ in count only when the firmware address did not
    // fit.
    const auto plan = [&](const QString& address, const QString& path, std::optional<quint32> at) {
        planned.images << WriteImage{address, firmware_argument(path)};
        if (at) {
            planned.rows << FlashRow{true, *at, firmware_argument(path)};
        }
        planned.names << QFileInfo(path).fileName();
        // A file without an address counts as 0 for progress.
        planned.sizes << WriteProgress::File{at.value_or(0), quint64(QFileInfo(path).size())};
        // An ELF file is checked as the image it becomes, once converted.
        if (at && !is_elf_file(path)) {
            rows << FlashRow{true, *at, path};
        }
    };

    const QString firmware = strip_quotes(_form.file_edit->text().trimmed());
    planned.from_table = has_enabled_rows();
    // The firmware field is checked when it is filled, or when no row is enabled; an empty field
    // with enabled rows passes.
    if (!firmware.isEmpty() || !planned.from_table) {
        if (!QFileInfo(firmware).isFile()) {
            _prompts.warn(_dialog_parent, "Firmware", "Select a valid .bin firmware file.");
            return std::nullopt;
        }
        const QString address = _form.addr_edit->text().trimmed();
        // `anchoredPattern` makes the whole text match, not just part of it.
        if (!QRegularExpression(QRegularExpression::anchoredPattern(FLASH_ADDRESS_PATTERN))
                 .match(address)
                 .hasMatch()) {
            _prompts.warn(_dialog_parent, "Address",
                          "Flash address must be hex like 0x0 or 0x10000.");
            return std::nullopt;
        }
        bool fits = false;
        // `mid(2)` drops the two leading characters, the 0x of 0x10000. A value above 0xffffffff
        // sets `fits` to false, and the firmware is then planned without a row.
        const quint32 at = address.mid(2).toUInt(&fits, 16);
        plan(address, firmware, fits ? std::optional<quint32>(at) : std::nullopt);
        if (!fits) {
            problems << "Firmware field: the address does not fit in 32 bits.";
        }
    }
    // With no enabled rows, the firmware plan is returned here without `check_flash_rows`.
    if (!planned.from_table) {
        return planned;
    }

    for (int index = 0; index < file_rows.size(); ++index) {
        const FlashRowEditor* row = file_rows.at(index);
        if (!row->enabled()) {
            continue;
        }
        // The names count every row, enabled or not, so they match the numbers shown on the rows.
        const QString name = QStringLiteral("File %1").arg(index + 1);
        const std::optional<quint32> address = row->address();
        if (row->path().isEmpty()) {
            problems << name + ": no file chosen.";
        } else if (is_elf_file(row->path()) && !QFileInfo(row->path()).isFile()) {
            problems << name + ": " + row->path() + " does not exist.";
        }
        if (!address) {
            problems << name + ": the address must be hex like 0x10000, at most 0xffffffff.";
        }
        // Only a row with both an address and a path is planned; the others have already added a
        // problem.
        if (address && !row->path().isEmpty()) {
            plan(hex_address(*address), row->path(), address);
        }
    }
    // The non-ELF rows, including the firmware when its address fits, are checked together against
    // the chip name and `_build_flash_bytes`.
    problems << check_flash_rows(rows, _form.chip_combo->currentText().trimmed(),
                                 _build_flash_bytes);
    if (!problems.isEmpty()) {
        _prompts.warn(_dialog_parent, "Files",
                      "Nothing was written. Fix these first:\n" + problems.join('\n'));
        return std::nullopt;
    }
    return planned;
}

void FileTable::load_settings(QSettings& s) {
    FlashRows rows;
    const int count = s.beginReadArray(ROWS_KEY);
    for (int index = 0; index < count; ++index) {
        s.setArrayIndex(index);
        // The address is 0 here. For the custom preset, the saved text is put back below; a
        // missing preset is read as -1.
        const FlashRow row{s.value("enabled", true).toBool(), 0, s.value("path").toString()};
        FlashRowEditor* editor = add_row(row, s.value("preset", -1).toInt());
        // The text as it was, finished or not, like the firmware field's.
        if (editor->preset_combo->currentIndex() == ADDRESS_PRESETS.size() - 1) {
            editor->addr_edit->setText(s.value("address").toString());
        }
    }
    s.endArray();
}

void FileTable::save_settings(QSettings& s) const {
    s.remove(ROWS_KEY);
    s.beginWriteArray(ROWS_KEY, file_rows.size());
    for (int index = 0; index < file_rows.size(); ++index) {
        const FlashRowEditor* row = file_rows.at(index);
        s.setArrayIndex(index);
        s.setValue("enabled", row->enabled());
        s.setValue("preset", row->preset_combo->currentIndex());
        // The address is saved as typed, even when unfinished, and restored that way.
        s.setValue("address", row->addr_edit->text().trimmed());
        s.setValue("path", row->file_edit->text().trimmed());
    }
    s.endArray();
}

// Save as one image…: the files to be written merged by esptool's merge_bin
// into one image the person keeps.
void FileTable::save_as_one_image() {
    if (_host.busy()) {
        _prompts.inform(_dialog_parent, "Busy", "A task is already running.");
        return;
    }
    const std::optional<PlannedFiles> files = planned_files();
    if (!files) {
        return;
    }
    const QString output = _prompts.save_file(_dialog_parent, "Save as one image", "merged.bin",
                                              "Binary files (*.bin);;All files (*.*)");
    if (output.isEmpty()) {
        return;
    }
    // The merge needs a row for every image. A mismatch means the firmware field's address did not
    // fit in 32 bits.
    if (files->rows.size() != files->images.size()) {
        _prompts.warn(_dialog_parent, "Address", "Flash address must be hex like 0x0 or 0x10000.");
        return;
    }
    // The form is copied now, so the merge uses the settings as they were when the button was
    // pressed.
    const RunForm form = _host.form();
    if (std::unique_ptr<Run> run =
            run_for(*files, [form, output](Run&, const PlannedFiles& converted) {
                return std::optional<TaskPlan>(merge_plan(form, output, converted.rows));
            })) {
        _host.start(std::move(run));
    }
}

// Without ELF images, the continuation runs at once and its tasks become the run's. A nullopt from
// it means no run at all. With ELF images, the conversion runs first and the continuation runs
// from `after_tasks`.
std::unique_ptr<Run> FileTable::run_for(const PlannedFiles& files, FilesPlan then) {
    auto run = std::make_unique<Run>();
    const bool has_elf =
        std::any_of(files.images.begin(), files.images.end(),
                    [](const WriteImage& image) { return is_elf_file(image.path); });
    if (!has_elf) {
        std::optional<TaskPlan> tasks = then(*run, files);
        if (!tasks) {
            return nullptr;
        }
        run->set_tasks(std::move(*tasks));
        return run;
    }
    const QString folder = run->files_path();
    if (folder.isEmpty()) {
        _prompts.warn(_dialog_parent, "Files",
                      "Nothing was written: there is no temporary folder to convert the ELF file "
                      "into.");
        return nullptr;
    }
    const ElfConversionPlan conversion = elf_conversion_plan(_host.form(), files.images, folder);
    // Only when the conversion has exactly one task is `elf_named` emitted, once for each ELF
    // image.
    if (conversion.tasks.size() == 1) {
        // The firmware written is the one whose crashes the monitor shows.
        for (const WriteImage& image : files.images) {
            if (is_elf_file(image.path)) {
                emit elf_named(image.path);
            }
        }
    }
    run->set_tasks(conversion.tasks);
    // This raw pointer is captured by `after_tasks`, which the run itself holds, so it stays valid
    // while the lambda can be called.
    Run* converting = run.get();
    // The chip name is read now, when the run is planned, not after the conversion.
    const QString chip = _form.chip_combo->currentText().trimmed();
    run->after_tasks = [this, converting, files, conversion, chip,
                        then = std::move(then)]() -> std::optional<TaskPlan> {
        // The converted plan keeps the names and rows, but takes the conversion's image paths and
        // re-reads each file's size.
        PlannedFiles converted = files;
        converted.images = conversion.images;
        FlashRows rows;
        for (qsizetype index = 0; index < converted.images.size(); ++index) {
            const QString path = converted.images.at(index).path;
            converted.sizes[index].size = quint64(QFileInfo(path).size());
            if (index < converted.rows.size()) {
                converted.rows[index].path = path;
            }
            // Every converted image, including those made from ELF files, is checked now with the
            // address from its progress entry.
            rows << FlashRow{true, quint32(converted.sizes.at(index).address), path};
        }
        const QStringList problems = check_flash_rows(rows, chip, _build_flash_bytes);
        // Problems now go to the log, and nullopt ends the run with nothing written.
        if (!problems.isEmpty()) {
            _host.log("\n== Nothing was written. Fix these first:\n" + problems.join('\n') + "\n");
            return std::nullopt;
        }
        return then(*converting, converted);
    };
    return run;
}
