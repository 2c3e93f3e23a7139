#pragma once

#include <QGroupBox>
#include <QList>
#include <QString>
#include <QStringList>
#include <functional>
#include <memory>
#include <optional>

#include "tool/esptool_words.h"
#include "tool/flash_rows.h"
#include "tool/write_progress.h"
#include "window/run_host.h"

class FlashRowEditor;
class QComboBox;
class QLineEdit;
class QMimeData;
class QPushButton;
class QSettings;
class UserPrompts;

// The files a write or a merge takes, in the order esptool gets them.
struct PlannedFiles {
    bool from_table = false;  // rows of the file table are among them
    QList<WriteImage> images;
    FlashRows rows;     // the same files with their addresses as numbers, where they fit
    QStringList names;  // each file's own name, for the confirmation
    QList<WriteProgress::File> sizes;
};

// The file table: further files written after the firmware field's, filled
// by Import build… (or a drop), checked before every write, and merged by
// "Save as one image…". It reads the firmware field, its address and the
// chip the window hands it, and runs its merge through the window's runner.
class FileTable : public QGroupBox {
    Q_OBJECT

  public:
    struct FormFields {
        QLineEdit* file_edit;
        QLineEdit* addr_edit;
        QComboBox* chip_combo;
    };
    FileTable(FormFields form, RunHost host, UserPrompts& prompts, QWidget* dialog_parent);

    // The firmware field's file (when set, or when the table has nothing to
    // write) first, then the table's enabled rows, all checked; empty after
    // a warning naming every problem.
    std::optional<PlannedFiles> planned_files();
    // A run that converts the ELF files among `files` first and checks the
    // rows again with the converted images, then runs what `then` plans for
    // the files as written; `then` alone when there are none. `then` gives
    // nothing when it ended the request and said why. Empty when the run
    // does not start.
    using FilesPlan = std::function<std::optional<TaskPlan>(Run& run, const PlannedFiles& files)>;
    std::unique_ptr<Run> run_for(const PlannedFiles& files, FilesPlan then);
    // Fills the table from a build folder or file.
    void import_build_from(const QString& path);
    // A build dropped on `target` (the window) is imported.
    void take_drops_on(QWidget* target);

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

  public:
    void save_as_one_image();

    void set_rows(const FlashRows& rows);
    FlashRowEditor* add_row(const FlashRow& row, int preset_index);
    bool has_enabled_rows() const;
    void set_idle(bool idle);

    void load_settings(QSettings& settings);
    void save_settings(QSettings& settings) const;

    QList<FlashRowEditor*> file_rows;
    QPushButton* add_file_btn;
    QPushButton* import_btn;
    QPushButton* merge_btn;

  signals:
    // The rows changed and should be stored.
    void changed();
    // An imported build names where its partition table is.
    void partition_table_offset_named(quint32 offset);
    // An imported build left the application's ELF file.
    void elf_named(const QString& path);

  private:
    void _add_file();
    void _remove_row(FlashRowEditor* row);
    void _choose_build();

    FormFields _form;
    RunHost _host;
    UserPrompts& _prompts;
    QWidget* _dialog_parent;
    // The flash size the last imported build names; rows must end inside it.
    std::optional<quint64> _build_flash_bytes;
};

// The one local file or folder a drop carries; empty for anything else.
QString dropped_build_path(const QMimeData* data);
