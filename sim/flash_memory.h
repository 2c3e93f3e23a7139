#pragma once

#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

namespace vchip {

// The chip's SPI NOR flash: erase sets bytes to 0xFF, programming can only
// clear bits, as on the real part. Mirrored to a file when one is given:
// every change is written through, so the file matches at any moment a
// client sees an acknowledgement.
// How much the flash was worked since it was made: what a client erased and
// programmed, so a test can tell a skipped write from a repeated one.
struct FlashWear {
    std::uint64_t erased_bytes = 0;
    std::uint64_t programmed_bytes = 0;
};

class FlashMemory {
  public:
    FlashMemory(std::size_t size, const std::string& file);  // throws std::runtime_error
    ~FlashMemory();
    FlashMemory(const FlashMemory&) = delete;
    FlashMemory& operator=(const FlashMemory&) = delete;

    std::size_t size() const { return size_; }
    bool contains(std::uint64_t offset, std::uint64_t length) const {
        return offset <= size_ && length <= size_ - offset;
    }

    void erase(std::uint32_t offset, std::uint32_t length);
    // Returns false when reading back differs from the data (bits that were
    // already 0 where the data has 1).
    bool program(std::uint32_t offset, const std::uint8_t* data, std::size_t length);
    void flip_bits(std::uint32_t offset, std::uint8_t mask);
    std::vector<std::uint8_t> read(std::uint32_t offset, std::size_t length) const;
    std::vector<std::uint8_t> snapshot() const;
    FlashWear wear() const;

    // Writes what changed since the last call to the file, if any.
    void write_back();

  private:
    void mark_dirty(std::size_t begin, std::size_t end);

    mutable std::mutex mutex_;
    std::size_t size_;
    std::vector<std::uint8_t> cells_;
    int fd_ = -1;
    std::string file_;
    std::size_t dirty_begin_ = 0;
    std::size_t dirty_end_ = 0;
    bool reported_write_error_ = false;
    FlashWear wear_;
};

}  // namespace vchip
