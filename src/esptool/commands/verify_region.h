#pragma once

#include <QByteArray>
#include <ostream>

#include "esptool/commands/flash_region.h"
#include "esptool/commands/progress.h"
#include "esptool/loader/session.h"

namespace esptool {

// Compares the flash's MD5 of the region with `expected` (the region's own,
// lowercase hex); prints "Hash of data verified." or both digests and throws.
void verify_region(Session& session, const FlashRegion& region, const QByteArray& expected,
                   ProgressListener& progress, std::ostream& out);

}  // namespace esptool
