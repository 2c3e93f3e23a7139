#pragma once

#include <QByteArray>
#include <cstdint>
#include <vector>

#include "esptool/commands/image_header.h"
#include "esptool/commands/image_source.h"

namespace esptool {

// What is written for one file: from the start of the file's 4 KiB sector
// (0xFF up to the file's address, as the ROM writes whole sectors), the
// file with the bytes replaced where the header was patched, and 0xFF
// up to a 4-byte boundary. Read piece by piece, never whole.
class FlashRegion {
  public:
    static constexpr std::uint32_t sector_size = 0x1000;

    FlashRegion(std::uint32_t file_address, const ImageSource& file);

    std::uint32_t start() const { return start_; }
    std::uint32_t length() const { return length_; }
    std::uint32_t file_address() const { return file_address_; }

    // Bytes of the file to write in place of its own (a patched header).
    void apply(std::vector<ByteReplacement> replacements) {
        replacements_ = std::move(replacements);
    }

    // [offset, offset + length) of the region, offset from start().
    QByteArray bytes(std::uint32_t offset, std::uint32_t length) const;
    // Lowercase hex MD5 of that range, as the ROM reports it.
    QByteArray md5_hex(std::uint32_t offset, std::uint32_t length) const;

  private:
    std::uint32_t file_address_;
    std::uint32_t start_;
    std::uint32_t lead_;  // 0xFF bytes before the file
    std::uint64_t file_size_;
    std::uint32_t length_;
    const ImageSource& file_;
    std::vector<ByteReplacement> replacements_;
};

}  // namespace esptool
