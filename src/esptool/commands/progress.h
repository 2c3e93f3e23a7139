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
    virtual void finished() {}
};

// esptool's "Writing at 0x00010000... (37 %)" lines.
class EsptoolProgressLines : public ProgressListener {
  public:
    explicit EsptoolProgressLines(std::ostream& out) : out_(out) {}
    void started(std::uint32_t flash_address, std::uint64_t total) override;
    void advanced(std::uint64_t position, std::uint32_t flash_address) override;

  private:
    std::ostream& out_;
    std::uint64_t total_ = 1;
};

}  // namespace esptool
