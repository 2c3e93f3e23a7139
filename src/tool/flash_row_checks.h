#pragma once

#include <QString>
#include <QStringList>
#include <optional>

#include "tool/flash_rows.h"

// What must be true of the enabled rows before anything is written: no
// overlaps, readable files, 4 KiB aligned addresses, images for the selected
// chip, a bootloader at the selected chip's bootloader address, nothing past
// the flash size. One line per problem; empty when the rows may be written.
QStringList check_flash_rows(const FlashRows& rows, const QString& chip,
                             std::optional<quint64> flash_size_bytes);
