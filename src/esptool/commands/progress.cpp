/*
 * Prints esptool-style progress text. started resets the state for each stage, advanced hands each
 * step to the writing or reading printer by stage and ignores erasing and verifying, and finished
 * ends an in-place writing line. nothing_to_write closes any open line before printing its single
 * "Compared" line.
 */
#include "esptool/commands/progress.h"

#include "esptool/base/text_format.h"

namespace esptool {

namespace {

constexpr std::uint64_t bytes_per_read_line = 0x10000;

}  // namespace

void EsptoolProgressLines::started(ProgressStage stage, std::uint32_t, std::uint64_t total) {
    stage_ = stage;
    // A total of 0 becomes 1, so the percentage divisions below never divide by zero.
    total_ = total == 0 ? 1 : total;
    last_percent_ = -1;
    last_shown_ = 0;
}

void EsptoolProgressLines::advanced(std::uint64_t position, std::uint32_t flash_address) {
    switch (stage_) {
        case ProgressStage::writing:
            show_writing(position, flash_address);
            return;
        case ProgressStage::reading:
            show_reading(position);
            return;
        case ProgressStage::erasing:
        case ProgressStage::verifying:
            return;
    }
}

void EsptoolProgressLines::finished() {
    if (line_open_) {
        out_ << std::endl;
        line_open_ = false;
    }
}

void EsptoolProgressLines::show_writing(std::uint64_t position, std::uint32_t flash_address) {
    // An integer percent; for example, position 37 of total 100 gives 37, and repeats of the same
    // percent print nothing.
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

void EsptoolProgressLines::show_reading(std::uint64_t position) {
    // A line is printed once at least 64 KiB have passed since the last one, and always at the
    // final position; for example, positions 0x10000, 0x20000 and then the total.
    if (position - last_shown_ < bytes_per_read_line && position != total_) {
        return;
    }
    last_shown_ = position;
    out_ << format("%llu (%u %%)", static_cast<unsigned long long>(position),
                   static_cast<unsigned>(100 * position / total_))
         << std::endl;
}

void EsptoolProgressLines::nothing_to_write(std::uint32_t flash_address) {
    finished();
    out_ << format("Compared at 0x%08x... (100 %%)", flash_address) << std::endl;
}

}  // namespace esptool
