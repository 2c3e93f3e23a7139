#include "progress.h"

#include "text_format.h"

namespace esptool {

void EsptoolProgressLines::started(std::uint32_t, std::uint64_t total) {
    total_ = total == 0 ? 1 : total;
    last_percent_ = -1;
}

void EsptoolProgressLines::advanced(std::uint64_t position, std::uint32_t flash_address) {
    const int percent = static_cast<int>(100 * position / total_);
    if (percent == last_percent_) {
        return;
    }
    last_percent_ = percent;
    const std::string line = format("Writing at 0x%08x... (%d %%)", flash_address, percent);
    if (in_place_) {
        out_ << '\r' << line << std::flush;
        line_open_ = true;
    } else {
        out_ << line << std::endl;
    }
}

void EsptoolProgressLines::finished() {
    if (line_open_) {
        out_ << std::endl;
        line_open_ = false;
    }
}

void EsptoolProgressLines::nothing_to_write(std::uint32_t flash_address) {
    finished();
    out_ << format("Compared at 0x%08x... (100 %%)", flash_address) << std::endl;
}

}  // namespace esptool
