/*
 * Parses a whole application image in memory into a ReadImage, in either the ESP8266 layout or the
 * ESP32-family layout. The caller picks the chip, or chip_of_image guesses it. A Cursor walks the
 * bytes front to back; each layout's reader takes the common header, then the extended header or
 * the ESP8266 v2 first part, then each segment, then the footer with its checksum and optional
 * SHA-256 digest. Problems that esptool tolerates become warning lines. A cut-short segment,
 * checksum or digest, a wrong magic, or a bad hash flag throws FatalError.
 */
#include "esptool/commands/image_reader.h"

#include <QCryptographicHash>

#include "esptool/base/errors.h"
#include "esptool/base/text_format.h"

namespace esptool {

namespace {

constexpr std::uint8_t image_magic = 0xE9;
constexpr std::uint8_t esp8266_v2_magic = 0xEA;
constexpr std::uint8_t checksum_seed = 0xEF;
constexpr std::size_t segment_count_limit = 16;
constexpr qsizetype extended_header_end = 24;

// These readers do no bounds check. Every caller passes an array already padded to at least the
// bytes read.
std::uint32_t word_at(const QByteArray& bytes, qsizetype at) {
    const auto* p = reinterpret_cast<const unsigned char*>(bytes.constData() + at);
    return p[0] | p[1] << 8 | p[2] << 16 | static_cast<std::uint32_t>(p[3]) << 24;
}

std::uint16_t half_at(const QByteArray& bytes, qsizetype at) {
    const auto* p = reinterpret_cast<const unsigned char*>(bytes.constData() + at);
    return static_cast<std::uint16_t>(p[0] | p[1] << 8);
}

std::uint8_t byte_at(const QByteArray& bytes, qsizetype at) {
    return static_cast<std::uint8_t>(bytes.at(at));
}

// Reads through an image front to back, as esptool's parser does.
class Cursor {
  public:
    // The cursor keeps a reference to the bytes, so they must outlive it.
    explicit Cursor(const QByteArray& bytes) : bytes_(bytes) {}

    qsizetype position() const { return position_; }
    qsizetype remaining() const { return bytes_.size() - position_; }

    // Returns at most `length` bytes. Near the end it returns fewer and advances only by what it
    // got, so callers compare the size.
    QByteArray take(qsizetype length) {
        const QByteArray part = bytes_.mid(position_, length);
        position_ += part.size();
        return part;
    }

    // The 8-byte common header; esptool reads a short one as zeros.
    QByteArray header() { return take(8).leftJustified(8, '\0'); }

    // Records where the segment header starts, then reads the load address and length. The body
    // read is capped at what remains. `counted` marks whether the body joins the checksum.
    ReadSegment segment(bool counted) {
        ReadSegment segment;
        segment.file_offset = static_cast<std::uint32_t>(position_);
        const QByteArray header = take(8).leftJustified(8, '\0');
        segment.address = word_at(header, 0);
        const std::uint32_t length = word_at(header, 4);
        segment.data = take(static_cast<qsizetype>(
            std::min<std::uint64_t>(length, static_cast<std::uint64_t>(remaining()))));
        // For example, a length of 0x100 with only 0x80 bytes left takes 0x80 bytes and throws,
        // naming both lengths.
        if (static_cast<std::uint32_t>(segment.data.size()) != length) {
            throw FatalError(
                format("End of file reading segment 0x%x, length %u (actual length "
                       "%u)",
                       segment.address, length, static_cast<unsigned>(segment.data.size())),
                ErrorCategory::bad_input);
        }
        segment.counted = counted;
        return segment;
    }

  private:
    const QByteArray& bytes_;
    qsizetype position_ = 0;
};

// More than 16 segments is refused before any segment is read.
void check_count(std::size_t count) {
    if (count > segment_count_limit) {
        throw FatalError(format("Invalid segment count %zu (max 16). Usually this indicates a "
                                "linker script problem.",
                                count),
                         ErrorCategory::bad_input);
    }
}

void read_segments(Cursor& cursor, std::size_t count, bool esp8266, ReadImage& image) {
    check_count(count);
    for (std::size_t i = 0; i < count; ++i) {
        ReadSegment segment = cursor.segment(true);
        // In ESP8266 images, an address outside this range or a body over 64 KiB only adds a
        // warning; the segment is still kept. Every segment read here counts toward the checksum.
        if (esp8266 && (segment.address > 0x40200000 || segment.address < 0x3FFE0000 ||
                        segment.data.size() > 65536)) {
            image.warnings.push_back(format("WARNING: Suspicious segment 0x%x, length %u",
                                            segment.address,
                                            static_cast<unsigned>(segment.data.size())));
        }
        image.segments.push_back(std::move(segment));
    }
}

// The checksum at the last byte of a 16-byte line, then the digest if any.
void read_footer(Cursor& cursor, const QByteArray& bytes, ReadImage& image) {
    // Skips to the last byte of the current 16-byte line. At position 0x1234 it takes 11 bytes,
    // leaving the cursor at 0x123F; at a line's last byte it takes nothing.
    cursor.take(15 - cursor.position() % 16);
    const QByteArray checksum = cursor.take(1);
    if (checksum.isEmpty()) {
        throw FatalError(format("End of file reading the checksum at offset 0x%x: the image is "
                                "cut short.",
                                static_cast<unsigned>(cursor.position())),
                         ErrorCategory::bad_input);
    }
    image.stored_checksum = byte_at(checksum, 0);
    // The calculated checksum starts from the seed and XORs in every byte of each counted segment
    // body; headers are left out.
    image.calculated_checksum = checksum_seed;
    for (const ReadSegment& segment : image.segments) {
        if (segment.counted) {
            for (char byte : segment.data) {
                image.calculated_checksum ^= static_cast<std::uint8_t>(byte);
            }
        }
    }
    if (image.hash_appended) {
        // The digest covers everything from the file's start through the checksum byte. It is
        // taken before the cursor moves on to the stored digest.
        image.calculated_digest =
            QCryptographicHash::hash(bytes.left(cursor.position()), QCryptographicHash::Sha256);
        image.stored_digest = cursor.take(32);
        if (image.stored_digest.size() != 32) {
            throw FatalError("End of file reading the SHA-256 digest: the image is cut short.",
                             ErrorCategory::bad_input);
        }
    }
}

void read_common_header(const QByteArray& header, ReadImage& image) {
    image.flash_mode = byte_at(header, 2);
    image.size_freq = byte_at(header, 3);
    image.entry = word_at(header, 4);
}

ReadImage read_esp8266(const QByteArray& bytes) {
    ReadImage image;
    Cursor cursor(bytes);
    QByteArray header = cursor.header();
    read_common_header(header, image);
    // A v2 file opens with a header carrying its own magic, then one segment kept out of the
    // checksum, then an ordinary header. The second header's fields replace the first's, and any
    // differences only warn.
    if (byte_at(header, 0) == esp8266_v2_magic) {
        image.version = 2;
        const QByteArray first = header;
        // The first header's count is only compared with 4, for a warning. The segments actually
        // read follow the second header's count.
        if (byte_at(first, 1) != 4) {
            image.warnings.push_back(
                format("Warning: V2 header has unexpected \"segment\" count %u (usually 4)",
                       byte_at(first, 1)));
        }
        image.segments.push_back(cursor.segment(false));
        header = cursor.header();
        if (byte_at(header, 0) != image_magic) {
            throw FatalError(format("Invalid firmware image magic=0x%x", byte_at(header, 0)),
                             ErrorCategory::bad_input);
        }
        read_common_header(header, image);
        if (byte_at(first, 2) != image.flash_mode) {
            image.warnings.push_back(
                format("WARNING: Flash mode value in first header (0x%02x) "
                       "disagrees with second (0x%02x). Using second value.",
                       byte_at(first, 2), image.flash_mode));
        }
        if (byte_at(first, 3) != image.size_freq) {
            image.warnings.push_back(
                format("WARNING: Flash size/freq value in first header (0x%02x) disagrees with "
                       "second (0x%02x). Using second value.",
                       byte_at(first, 3), image.size_freq));
        }
        if (word_at(first, 4) != image.entry) {
            image.warnings.push_back(
                format("WARNING: Entrypoint address in first header (0x%08x) disagrees with "
                       "second header (0x%08x). Using second value.",
                       word_at(first, 4), image.entry));
        }
    }
    // For a v1 file `header` is the only header; for v2 it is the second one.
    read_segments(cursor, byte_at(header, 1), true, image);
    read_footer(cursor, bytes, image);
    return image;
}

ReadImage read_esp32_family(const ChipInfo& chip, const QByteArray& bytes) {
    ReadImage image;
    Cursor cursor(bytes);
    const QByteArray header = cursor.header();
    if (byte_at(header, 0) != image_magic) {
        throw FatalError(format("Invalid firmware image magic=0x%x", byte_at(header, 0)),
                         ErrorCategory::bad_input);
    }
    read_common_header(header, image);
    // The 16 extended-header bytes follow the 8-byte common header. A short file reads them as
    // zeros, just as the common header is read.
    const QByteArray extended = cursor.take(16).leftJustified(16, '\0');
    image.extended = true;
    image.wp_pin = byte_at(extended, 0);
    for (int i = 0; i < 3; ++i) {
        image.drive_settings[i] = byte_at(extended, 1 + i);
    }
    // The chip id is at extended bytes 4–5 and the full revisions at 7–8 and 9–10, all
    // little-endian; the hash flag is at byte 15.
    image.chip_id = half_at(extended, 4);
    image.min_rev = byte_at(extended, 6);
    image.min_rev_full = half_at(extended, 7);
    image.max_rev_full = half_at(extended, 9);
    const std::uint8_t hash_appended = byte_at(extended, 15);
    // A different chip id only warns, and the image is still read as this chip's. This path needs
    // a chip with an id, since it dereferences chip.chip_id.
    if (image.chip_id != *chip.chip_id) {
        image.warnings.push_back(
            format("Unexpected chip id in image. Expected %u but value was "
                   "%u. Is this image for a different chip model?",
                   *chip.chip_id, image.chip_id));
    }
    // A hash flag other than 0 or 1 throws rather than warns.
    if (hash_appended > 1) {
        throw FatalError(format("Invalid value for hash_appended field (0x%02x). Should be 0 or 1.",
                                hash_appended),
                         ErrorCategory::bad_input);
    }
    image.hash_appended = hash_appended == 1;
    // Passing false turns off the ESP8266 address checks.
    read_segments(cursor, byte_at(header, 1), false, image);
    read_footer(cursor, bytes, image);
    return image;
}

}  // namespace

const ChipInfo* chip_of_image(const QByteArray& image) {
    if (image.size() < extended_header_end) {
        return nullptr;
    }
    // Byte 23 is where the hash flag sits in an ESP32-family file. A value above 1 rules that
    // layout out.
    const std::uint8_t hash_appended = byte_at(image, extended_header_end - 1);
    if (hash_appended > 1) {
        return nullptr;
    }
    // Byte 12 is compared with the low byte of each ESP32-family chip's id, and the first matching
    // row in chip_table wins.
    const std::uint8_t id = byte_at(image, 12);
    for (const ChipInfo& chip : chip_table()) {
        if (!chip.image->esp8266_format && chip.chip_id && (*chip.chip_id & 0xFF) == id) {
            return &chip;
        }
    }
    // esptool would take ids of chips we have no row for too; an ESP8266
    // image's bytes there can look like one, so it is read as an ESP8266's.
    return nullptr;
}

ReadImage read_image(const ChipInfo& chip, const QByteArray& image) {
    // Chooses the parser from the chip's image format; the ESP32-family path expects the chip to
    // have an id.
    return chip.image->esp8266_format ? read_esp8266(image) : read_esp32_family(chip, image);
}

}  // namespace esptool
