#pragma once

#include <QList>
#include <QString>
#include <QStringList>

#include "tool/esptool_words.h"
#include "tool/flash_rows.h"
#include "tool/kept_regions.h"

// Run plans: the esptool command lines a request produces, computed from a
// description of the form, with no window and no process.

// What a run's current process was started for. The task runner's texts
// ("", "detect", "erase", "flash") are `stage_text` of the first four.
enum class RunStage { None, Detect, Erase, Flash, Read, Merge, Convert, Inspect };

QString stage_text(RunStage stage);
// The stage of one command line, from its esptool command word.
RunStage stage_of(const QStringList& task);

// The form as the plans read it: every command line starts with `prefix`.
struct RunForm {
    QStringList prefix;
    QString chip;
    QString port;
    QString baud;
    bool compress = true;
    bool verify = false;
};

using TaskPlan = QList<QStringList>;

// chip_id, with no --chip: esptool finds the chip itself.
QStringList detection_plan(const RunForm& form);

// The whole flash erased first when asked, then one write_flash of `images`
// in their order.
TaskPlan flash_plan(const RunForm& form, const QList<WriteImage>& images, bool erase_first);

// A file the write takes as an ELF file, to be converted first: by its name.
bool is_elf_file(const QString& path);

// Each ELF file among `images` converted by elf2image for the form's chip
// into `folder` (one file each, however the ELF files are named), and the
// images with the converted files in their places.
struct ElfConversionPlan {
    TaskPlan tasks;
    QList<WriteImage> images;
};
ElfConversionPlan elf_conversion_plan(const RunForm& form, const QList<WriteImage>& images,
                                      const QString& folder);

// The enabled rows as write_flash takes them: hex addresses, absolute paths.
QList<WriteImage> row_images(const FlashRows& rows);

// Reading [address, address + size) ("ALL": to the end) into a partial file
// beside `target`; the run renames it to `target` once the read succeeded,
// so a cut-off read never leaves a file that looks like a backup.
struct BackupPlan {
    TaskPlan tasks;
    QString partial;
};
BackupPlan backup_plan(const RunForm& form, const QString& target, quint32 address,
                       const QString& size);

// The board's partition table at `offset`, read into `path`.
TaskPlan partition_table_read_plan(const RunForm& form, quint32 offset, const QString& path);

// One partition erased, or one file written into it.
TaskPlan partition_erase_plan(const RunForm& form, quint32 offset, quint32 size);
TaskPlan partition_write_plan(const RunForm& form, quint32 offset, const QString& path);

// The end of the address space, as far as "erase around" goes: a range that
// reaches it is erased to the end of the flash, whatever size the board has.
inline constexpr quint64 FLASH_ADDRESS_END = 0xFFFFF000;

// A write around the kept ranges: with `erase_first` everything but them
// is erased (the whole flash when nothing is kept), then `pieces` (the
// files already cut around them) are written; no write when none is left.
TaskPlan writes_around_kept_plan(const RunForm& form, const QList<FlashRange>& kept,
                                 const QList<WriteImage>& pieces, bool erase_first);

// "Save as one image…": the enabled rows merged into `output`.
TaskPlan merge_plan(const RunForm& form, const QString& output, const FlashRows& rows);

// "Board info": the flash id and the security state read, nothing written;
// esptool finds the chip itself, as a detection does.
TaskPlan board_info_plan(const RunForm& form);

// The bundled engine's monitor on the form's port at `baud`.
QStringList monitor_plan(const RunForm& form, const QString& baud, bool reset);
