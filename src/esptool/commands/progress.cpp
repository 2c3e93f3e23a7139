#include "progress.h"

#include "text_format.h"

namespace esptool {

void EsptoolProgressLines::started(std::uint32_t, std::uint64_t total) {
    total_ = total == 0 ? 1 : total;
}

void EsptoolProgressLines::advanced(std::uint64_t position, std::uint32_t flash_address) {
    out_ << format("Writing at 0x%08x... (%d %%)", flash_address,
                   static_cast<int>(100 * position / total_))
         << std::endl;
}

}  // namespace esptool
