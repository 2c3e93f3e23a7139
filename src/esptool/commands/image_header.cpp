/*
 * Inspects an application image's header and plans new flash mode, size and frequency bytes for
 * it. inspect_image walks the common header and each 8-byte segment header through an ImageSource,
 * checking only that the lengths fit. It reports whether the file parses, its chip id and revision
 * range, and where its checksum line ends. plan_header_patch uses that result, for a file at the
 * chip's bootloader offset, to choose new bytes 2 and 3 and, when a SHA-256 digest follows the
 * image, a recomputed digest; it returns these as replacements and leaves the source untouched.
 * patch_image_header applies the same plan to bytes in memory.
 */
#include "esptool/commands/image_header.h"

#include <QCryptographicHash>
#include <algorithm>
#include <map>

#include "esptool/base/errors.h"
#include "esptool/base/text_format.h"

namespace esptool {

namespace {

constexpr std::uint8_t image_magic = 0xE9;

// Reads the byte as unsigned, so a byte such as 0xE9 is not sign-extended when it is shifted or
// compared.
std::uint8_t byte_at(const QByteArray& data, qsizetype offset) {
    return static_cast<std::uint8_t>(data.at(offset));
}

// Builds a little-endian 32-bit value. The top byte is cast before its shift so the result does
// not pass through a signed int; the bytes 10 00 00 00 give 16.
std::uint32_t le32(const QByteArray& data, qsizetype offset) {
    return byte_at(data, offset) | (byte_at(data, offset + 1) << 8) |
           (byte_at(data, offset + 2) << 16) |
           (static_cast<std::uint32_t>(byte_at(data, offset + 3)) << 24);
}

// Joins a map's key names with commas, in the map's order, for the unsupported-size message; the
// mapped codes are ignored.
template <typename Map>
std::string joined_keys(const Map& map) {
    std::string text;
    for (const auto& [name, code] : map) {
        text += (text.empty() ? "" : ", ") + name;
    }
    return text;
}

}  // namespace

ImageCheck inspect_image(const ChipInfo& chip, const ImageSource& image) {
    ImageCheck check;
    const std::uint64_t size = image.size();
    // Under eight bytes there is no full common header, so every flag stays false.
    if (size < 8) {
        return check;
    }
    const auto header_length = static_cast<std::uint64_t>(chip.image_header_length);
    // The first 24 bytes hold the common header and the extended fields read further down.
    const QByteArray header = image.read(0, std::min<std::uint64_t>(size, 24));
    if (byte_at(header, 0) != image_magic) {
        return check;
    }
    check.starts_with_magic = true;
    // A file shorter than the chip's header length counts as starting with the magic but not as
    // parsing.
    if (size < header_length) {
        return check;
    }
    // Byte 1 is the segment count; zero, or more than 16, is not taken as an image.
    const int segments = byte_at(header, 1);
    if (segments == 0 || segments > 16) {
        return check;
    }
    // Only the segment headers are read: the bodies are skipped.
    std::uint64_t offset = header_length;
    for (int i = 0; i < segments; ++i) {
        if (offset + 8 > size) {
            return check;
        }
        // Bytes 4 to 7 of each segment header give the body length. A body running past the file's
        // end stops parsing; the earlier check keeps the subtraction from wrapping.
        const std::uint32_t length = le32(image.read(offset, 8), 4);
        if (length > size - offset - 8) {
            return check;
        }
        offset += 8 + length;
    }
    // One checksum byte, padded so the image ends on a 16-byte boundary.
    check.image_length = static_cast<qsizetype>((offset + 1 + 15) & ~std::uint64_t{15});
    if (static_cast<std::uint64_t>(check.image_length) > size) {
        return check;
    }
    check.parses = true;
    // Only chips with an id have these fields read; for other chips they keep the defaults 0, 0,
    // 0xFFFF and false.
    if (chip.chip_id) {
        check.chip_id =
            static_cast<std::uint16_t>(byte_at(header, 12) | (byte_at(header, 13) << 8));
        check.min_revision =
            static_cast<std::uint16_t>(byte_at(header, 15) | (byte_at(header, 16) << 8));
        check.max_revision =
            static_cast<std::uint16_t>(byte_at(header, 17) | (byte_at(header, 18) << 8));
        check.hash_appended = byte_at(header, 23) == 1;
    }
    return check;
}

ImageCheck inspect_image(const ChipInfo& chip, const QByteArray& data) {
    return inspect_image(chip, MemoryImageSource(data));
}

HeaderPatch plan_header_patch(const ChipInfo& chip, std::uint32_t address,
                              const FlashSettings& settings, const ImageSource& image) {
    HeaderPatch patch;
    std::vector<std::string>& lines = patch.lines;
    // Nothing is planned and nothing is printed when mode, size and frequency are all kept, or
    // when the file is at any address other than the bootloader's.
    if (settings.keeps_everything()) {
        return patch;
    }
    if (address != chip.bootloader_offset) {
        return patch;
    }
    const ImageCheck check = inspect_image(chip, image);
    if (!check.starts_with_magic) {
        lines.push_back(
            format("Warning: Image file at 0x%x doesn't look like an image file, so "
                   "not changing any flash settings.",
                   address));
        return patch;
    }
    // A chip without an id accepts any image that parses; otherwise the header's id must equal the
    // chip's id.
    const bool right_chip = !chip.chip_id || check.chip_id == *chip.chip_id;
    if (!check.parses || !right_chip) {
        lines.push_back(
            format("Warning: Image file at 0x%x is not a valid %s image, so not "
                   "changing any flash settings.",
                   address, chip.name));
        return patch;
    }

    // Header bytes 2 and 3 are the mode, then size in the high nibble and frequency in the low
    // nibble. The steps below start from these values.
    const QByteArray old_fields = image.read(2, 2);
    std::uint8_t mode = byte_at(old_fields, 0);
    if (settings.mode != FlashMode::keep) {
        mode = flash_mode_code(settings.mode);
    }
    std::uint8_t size_freq = byte_at(old_fields, 1);
    if (settings.size.kind != FlashSizeChoice::Kind::keep) {
        // The size name is looked up in the chip's table. For example, code 2 with an old byte of
        // 0x0F gives 0x2F.
        const auto& codes = *chip.flash_size_codes;
        auto found = codes.find(settings.size.name);
        if (found == codes.end()) {
            throw FatalError(
                "Flash size '" + settings.size.name +
                    "' is not supported by this chip type. Supported sizes: " + joined_keys(codes),
                ErrorCategory::bad_input);
        }
        size_freq = static_cast<std::uint8_t>((size_freq & 0x0F) | (found->second << 4));
    }
    if (settings.frequency) {
        // Every candidate name is added to the message while searching, so an unknown frequency
        // lists all of the chip's choices. If names repeat, the last match wins.
        const FrequencyCode* code = nullptr;
        std::string supported;
        for (const FrequencyCode& candidate : chip.frequencies) {
            supported += (supported.empty() ? "" : ", ") + std::string(candidate.name);
            if (*settings.frequency == candidate.name) {
                code = &candidate;
            }
        }
        if (code == nullptr) {
            throw FatalError(
                "Flash frequency '" + *settings.frequency +
                    "' is not supported by this chip type. Supported frequencies: " + supported,
                ErrorCategory::bad_input);
        }
        // Keeps the size nibble and sets the frequency code: 0x2F with code 0 gives 0x20.
        size_freq = static_cast<std::uint8_t>((size_freq & 0xF0) | code->code);
    }
    // When both bytes come out as they were, the patch has no replacement and no line.
    if (mode == byte_at(old_fields, 0) && size_freq == byte_at(old_fields, 1)) {
        return patch;
    }
    QByteArray new_fields(2, '\0');
    new_fields[0] = static_cast<char>(mode);
    new_fields[1] = static_cast<char>(size_freq);
    patch.replacements.push_back({2, new_fields});
    // Prints mode and size/frequency as one four-digit hex number, mode first: mode 2 with 0x20
    // prints 0x0220.
    lines.push_back(format("Flash params set to 0x%02x%02x", mode, size_freq));
    const auto image_length = static_cast<std::uint64_t>(check.image_length);
    // The digest sits right after image_length. It is replaced only when all 32 of its bytes lie
    // inside the file.
    if (check.hash_appended && image_length + 32 <= image.size()) {
        // The digest covers the image with its new header fields.
        QCryptographicHash hash(QCryptographicHash::Sha256);
        hash.addData(image.read(0, 2));
        hash.addData(new_fields);
        constexpr std::uint64_t piece = 64 * 1024;
        // The rest of the image, from offset 4 up to image_length, is hashed in 64 KiB pieces, so
        // a large file is never read whole.
        for (std::uint64_t at = 4; at < image_length; at += piece) {
            hash.addData(image.read(at, std::min(piece, image_length - at)));
        }
        patch.replacements.push_back({image_length, hash.result()});
        lines.push_back("SHA digest in image updated");
    }
    return patch;
}

std::vector<std::string> patch_image_header(const ChipInfo& chip, std::uint32_t address,
                                            const FlashSettings& settings, QByteArray& image) {
    // The plan is made against a read-only view of the bytes and then written back over them. Each
    // replacement swaps as many bytes as it removes, so the array keeps its length.
    const HeaderPatch patch = plan_header_patch(chip, address, settings, MemoryImageSource(image));
    for (const ByteReplacement& replacement : patch.replacements) {
        image.replace(static_cast<qsizetype>(replacement.offset), replacement.bytes.size(),
                      replacement.bytes);
    }
    return patch.lines;
}

}  // namespace esptool
