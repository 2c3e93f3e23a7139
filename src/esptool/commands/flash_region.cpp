/*
 * Produces the bytes of one flash write region on demand: the file's own data, widened down to the
 * start of its 4 KiB sector with 0xFF and up to a 4-byte multiple with 0xFF, with header
 * replacements laid over the file data. The constructor fixes the geometry once. bytes() builds
 * any sub-range from those three parts, and md5_hex hashes a range by calling bytes() in 64 KiB
 * pieces, so a large file is never held whole. The ImageSource is held by reference and must
 * outlive the region.
 */
#include "esptool/commands/flash_region.h"

#include <QCryptographicHash>
#include <algorithm>

namespace esptool {

namespace {
constexpr std::uint32_t md5_piece = 64 * 1024;
}

// Example: a file at 0x10020 of 0x101 bytes gives start 0x10000 and lead 0x20, and the length
// 0x121 is rounded up to 0x124.
FlashRegion::FlashRegion(std::uint32_t file_address, const ImageSource& file)
    : file_address_(file_address),
      start_(file_address / sector_size * sector_size),
      lead_(file_address - start_),
      file_size_(file.size()),
      file_(file) {
    const std::uint64_t unpadded = lead_ + file_size_;
    length_ = static_cast<std::uint32_t>((unpadded + 3) / 4 * 4);
}

QByteArray FlashRegion::bytes(std::uint32_t offset, std::uint32_t length) const {
    QByteArray data;
    data.reserve(static_cast<qsizetype>(length));
    // The range is clipped to length(), so a request that runs past the end returns fewer bytes,
    // or none at all.
    const std::uint64_t end = std::min<std::uint64_t>(std::uint64_t{offset} + length, length_);
    std::uint64_t at = offset;
    if (at < lead_) {
        const std::uint64_t count = std::min<std::uint64_t>(lead_, end) - at;
        data.append(QByteArray(static_cast<qsizetype>(count), '\xFF'));
        at += count;
    }
    const std::uint64_t file_end = lead_ + file_size_;
    if (at < end && at < file_end) {
        const std::uint64_t from = at - lead_;
        const std::uint64_t count = std::min(end, file_end) - at;
        QByteArray piece = file_.read(from, count);
        // Replacement offsets are file offsets, like `from`. Each replacement is cut to its
        // overlap with this piece, so one that spans two pieces is split across them correctly.
        // Later replacements overwrite earlier ones.
        for (const ByteReplacement& replacement : replacements_) {
            const auto size = static_cast<std::uint64_t>(replacement.bytes.size());
            const std::uint64_t first = std::max(replacement.offset, from);
            const std::uint64_t last = std::min(replacement.offset + size, from + count);
            if (first < last) {
                piece.replace(
                    static_cast<qsizetype>(first - from), static_cast<qsizetype>(last - first),
                    replacement.bytes.mid(static_cast<qsizetype>(first - replacement.offset),
                                          static_cast<qsizetype>(last - first)));
            }
        }
        data.append(piece);
        at += count;
    }
    // This tail is the 0xFF padding that rounds the file up to a 4-byte boundary.
    if (at < end) {
        data.append(QByteArray(static_cast<qsizetype>(end - at), '\xFF'));
    }
    return data;
}

QByteArray FlashRegion::md5_hex(std::uint32_t offset, std::uint32_t length) const {
    QCryptographicHash hash(QCryptographicHash::Md5);
    for (std::uint32_t done = 0; done < length;) {
        const std::uint32_t piece = std::min(md5_piece, length - done);
        hash.addData(bytes(offset + done, piece));
        done += piece;
    }
    return hash.result().toHex();
}

}  // namespace esptool
