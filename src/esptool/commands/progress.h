#pragma once

#include <cstdint>
#include <ostream>

namespace esptool {

// Where a write stands, for whoever shows it: esptool's text lines are one
// listener, a test or another front end can be another.
class ProgressListener {
  public:
    virtual ~ProgressListener() = default;
    // A write of `total` steps (blocks) begins at `flash_address`.
    virtual void started(std::uint32_t flash_address, std::uint64_t total) = 0;
    // Step `position` (1 to total) is under way, writing at `flash_address`.
    virtual void advanced(std::uint64_t position, std::uint32_t flash_address) = 0;
    virtual void verifying() {}
    // A stretch of writing ended (there may be more, under the same total).
    virtual void finished() {}
    // The flash at `flash_address` already holds the whole file: done at
    // once, with nothing written.
    virtual void nothing_to_write(std::uint32_t flash_address) = 0;
};

// esptool's "Writing at 0x00010000... (37 %)" lines, one per percent step.
// On a terminal each line overwrites the one before ("\r", no line feed)
// and the line that follows ends it.
class EsptoolProgressLines : public ProgressListener {
  public:
    EsptoolProgressLines(std::ostream& out, bool in_place) : out_(out), in_place_(in_place) {}
    void started(std::uint32_t flash_address, std::uint64_t total) override;
    void advanced(std::uint64_t position, std::uint32_t flash_address) override;
    void finished() override;
    // "Compared at 0x00010000... (100 %)": the comparison was the work.
    void nothing_to_write(std::uint32_t flash_address) override;

  private:
    std::ostream& out_;
    bool in_place_;
    std::uint64_t total_ = 1;
    int last_percent_ = -1;
    bool line_open_ = false;
};

}  // namespace esptool
