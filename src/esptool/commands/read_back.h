#pragma once

#include <ostream>
#include <string>
#include <vector>

#include "esptool/commands/flash_region.h"
#include "esptool/commands/progress.h"
#include "esptool/loader/session.h"

namespace esptool {

struct WrittenFile {
    FlashRegion region;
    std::string path;
};

// --verify: each file read back through the stub and compared with the file
// on the host, byte for byte, so the check does not rest on the stub's own
// MD5. "-- verify OK" or where the flash first differs, for each; throws
// when any differs. Without the stub (a ROM that cannot read) says that
// nothing was read back.
void read_back_and_compare(Session& session, const std::vector<WrittenFile>& files,
                           ProgressListener& progress, std::ostream& out);

}  // namespace esptool
