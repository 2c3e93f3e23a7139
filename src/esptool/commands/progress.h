#pragma once

#include <cstdint>
#include <ostream>

namespace esptool {

// What a long command is doing to the flash.
enum class ProgressStage { erasing, writing, verifying, reading };

// Where a long command stands, for whoever shows it: esptool's text lines
// are one listener, a window's progress view can be another. Every command
// that erases, writes, verifies or reads reports through one.
//
// A stage runs started(), advanced() any number of times, finished(). A
// write in several runs (the sectors that differ) has one total and ends
// each run with finished(). Erasing and verifying are one request to the
// chip each: they report only their start and end.
class ProgressListener {
  public:
    virtual ~ProgressListener() = default;
    // `stage` begins at `flash_address` and takes `total` steps: blocks
    // sent when writing, bytes otherwise.
    virtual void started(ProgressStage stage, std::uint32_t flash_address, std::uint64_t total) = 0;
    // Step `position` (1 to total) is reached, at `flash_address`.
    virtual void advanced(std::uint64_t position, std::uint32_t flash_address) = 0;
    virtual void finished() = 0;
    // The flash at `flash_address` already holds the whole file: done at
    // once, with nothing written.
    virtual void nothing_to_write(std::uint32_t flash_address) {
        started(ProgressStage::writing, flash_address, 1);
        advanced(1, flash_address);
        finished();
    }
};

// esptool's progress lines: "Writing at 0x00010000... (37 %)" once per
// percent step, and "65536 (25 %)" every 64 KiB read. On a terminal the
// writing lines overwrite each other ("\r", no line feed) and the end of
// the run ends the line. Erasing and verifying print nothing here: their
// lines belong to the commands.
class EsptoolProgressLines : public ProgressListener {
  public:
    EsptoolProgressLines(std::ostream& out, bool in_place) : out_(out), in_place_(in_place) {}
    void started(ProgressStage stage, std::uint32_t flash_address, std::uint64_t total) override;
    void advanced(std::uint64_t position, std::uint32_t flash_address) override;
    void finished() override;
    // "Compared at 0x00010000... (100 %)": the comparison was the work.
    void nothing_to_write(std::uint32_t flash_address) override;

  private:
    void show_writing(std::uint64_t position, std::uint32_t flash_address);
    void show_reading(std::uint64_t position);

    std::ostream& out_;
    bool in_place_;
    ProgressStage stage_ = ProgressStage::writing;
    std::uint64_t total_ = 1;
    int last_percent_ = -1;
    std::uint64_t last_shown_ = 0;
    bool line_open_ = false;
};

}  // namespace esptool
