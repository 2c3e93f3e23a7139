/*
 * Builds esptool command lines for each kind of run from a RunForm, starting every line with the
 * form's prefix. stage_of maps a line back to a RunStage. The plans only assemble QStringLists
 * through the argument builders; nothing is run or checked here. A TaskPlan's lines are in the
 * order they are meant to run. Several plans reuse flash_plan and row_images, so their writes
 * share one argument shape.
 */
#include "tool/run_plan.h"

#include <QDir>
#include <QFileInfo>

QString stage_text(RunStage stage) {
    switch (stage) {
        case RunStage::None:
            return {};
        case RunStage::Detect:
            return QStringLiteral("detect");
        case RunStage::Erase:
            return QStringLiteral("erase");
        case RunStage::Flash:
            return QStringLiteral("flash");
        case RunStage::Read:
            return QStringLiteral("read");
        case RunStage::Merge:
            return QStringLiteral("merge");
        case RunStage::Convert:
            return QStringLiteral("convert");
        case RunStage::Inspect:
            return QStringLiteral("inspect");
    }
    // Reached only by a value outside the enumerators, which an enum class can still hold.
    return {};
}

RunStage stage_of(const QStringList& task) {
    // Words are checked in this order, so a line holding several command words takes the first
    // match; anything unrecognised counts as Flash.
    if (task.contains("erase_flash") || task.contains("erase_region")) {
        return RunStage::Erase;
    }
    if (task.contains("read_flash")) {
        return RunStage::Read;
    }
    if (task.contains("merge_bin")) {
        return RunStage::Merge;
    }
    if (task.contains("elf2image")) {
        return RunStage::Convert;
    }
    if (task.contains("flash_id") || task.contains("get_security_info")) {
        return RunStage::Inspect;
    }
    return RunStage::Flash;
}

QStringList detection_plan(const RunForm& form) {
    return form.prefix + chip_detection_arguments(form.port, form.baud);
}

TaskPlan flash_plan(const RunForm& form, const QList<WriteImage>& images, bool erase_first) {
    TaskPlan tasks;
    // The full erase is its own line, placed before the write.
    if (erase_first) {
        tasks << form.prefix + erase_arguments(form.chip, form.port, form.baud);
    }
    WriteRequest write;
    write.chip = form.chip;
    write.port = form.port;
    write.baud = form.baud;
    write.compress = form.compress;
    write.verify = form.verify;
    write.images = images;
    // All images go into one write line; compression and verification come from the form.
    tasks << form.prefix + write_arguments(write);
    return tasks;
}

bool is_elf_file(const QString& path) {
    return path.endsWith(".elf", Qt::CaseInsensitive);
}

ElfConversionPlan elf_conversion_plan(const RunForm& form, const QList<WriteImage>& images,
                                      const QString& folder) {
    ElfConversionPlan plan;
    const QDir into(folder);
    // Outputs are numbered by position in `images`, counting from 1, so non-ELF images use up
    // numbers too: fw.elf as the second image becomes 2-fw.bin.
    for (qsizetype index = 0; index < images.size(); ++index) {
        WriteImage image = images.at(index);
        if (is_elf_file(image.path)) {
            // Numbered: two ELF files of one name stay two images.
            const QString output =
                into.filePath(QStringLiteral("%1-%2.bin")
                                  .arg(index + 1)
                                  .arg(QFileInfo(image.path).completeBaseName()));
            plan.tasks << form.prefix + elf2image_arguments(form.chip, output, image.path);
            // The image keeps its address but now names the converted file, so its write needs the
            // conversion tasks to run first.
            image.path = output;
        }
        plan.images << image;
    }
    return plan;
}

QList<WriteImage> row_images(const FlashRows& rows) {
    QList<WriteImage> images;
    for (const FlashRow& row : rows) {
        if (row.enabled) {
            // Disabled rows are left out; relative paths are made absolute against the current
            // directory.
            images << WriteImage{flash_hex(row.address), QFileInfo(row.path).absoluteFilePath()};
        }
    }
    return images;
}

BackupPlan backup_plan(const RunForm& form, const QString& target, quint32 address,
                       const QString& size) {
    BackupPlan plan;
    // Beside the target, so the rename at the end stays on one file system.
    plan.partial = target + ".partial";
    plan.tasks << form.prefix + read_flash_arguments(form.chip, form.port, form.baud,
                                                     flash_hex(address), size, plan.partial);
    return plan;
}

TaskPlan partition_table_read_plan(const RunForm& form, quint32 offset, const QString& path) {
    // Reads exactly 0xC00 bytes from the offset, the whole area parse_partition_table looks at.
    return {form.prefix + read_flash_arguments(form.chip, form.port, form.baud, flash_hex(offset),
                                               flash_hex(PARTITION_TABLE_MAX_BYTES), path)};
}

TaskPlan partition_erase_plan(const RunForm& form, quint32 offset, quint32 size) {
    return {form.prefix + erase_region_arguments(form.chip, form.port, form.baud, flash_hex(offset),
                                                 flash_hex(size))};
}

TaskPlan partition_write_plan(const RunForm& form, quint32 offset, const QString& path) {
    // A one-row list of an enabled row, with no erase, so this write has the same shape as a
    // normal flash.
    return flash_plan(form, row_images({FlashRow{true, offset, path}}), false);
}

TaskPlan writes_around_kept_plan(const RunForm& form, const QList<FlashRange>& kept,
                                 const QList<WriteImage>& pieces, bool erase_first) {
    TaskPlan tasks;
    // With nothing kept, one full erase runs; otherwise each gap around the kept ranges becomes
    // its own erase_region line.
    if (erase_first && kept.isEmpty()) {
        tasks << form.prefix + erase_arguments(form.chip, form.port, form.baud);
    } else if (erase_first) {
        for (const FlashRange& range : erase_ranges_around(FLASH_ADDRESS_END, kept)) {
            // A gap reaching FLASH_ADDRESS_END is erased with "ALL", so any board is erased to its
            // real end; a gap from 0x20000 to 0xFFFFF000 becomes 0x20000 ALL.
            const bool to_end = range.offset + quint64(range.size) >= FLASH_ADDRESS_END;
            tasks << form.prefix + erase_region_arguments(form.chip, form.port, form.baud,
                                                          flash_hex(range.offset),
                                                          to_end ? "ALL" : flash_hex(range.size));
        }
    }
    // The write comes after every erase line. With no pieces left, the plan only erases.
    if (!pieces.isEmpty()) {
        // erase_first is false because any erasing is already planned above.
        tasks << flash_plan(form, pieces, false);
    }
    return tasks;
}

TaskPlan merge_plan(const RunForm& form, const QString& output, const FlashRows& rows) {
    MergeRequest merge;
    merge.chip = form.chip;
    merge.output = output;
    merge.rows = rows;
    return {form.prefix + merge_bin_arguments(merge)};
}

TaskPlan board_info_plan(const RunForm& form) {
    // No --chip is given, so esptool detects the chip; the two reads are separate lines, run in
    // this order.
    const QStringList connection = {"--port", form.port, "--baud", form.baud};
    return {form.prefix + connection + QStringList{"flash_id"},
            form.prefix + connection + QStringList{"get_security_info"}};
}

QStringList monitor_plan(const RunForm& form, const QString& baud, bool reset) {
    // The monitor's baud is passed separately from the form's flashing baud.
    return form.prefix + monitor_arguments(form.port, baud, reset);
}
