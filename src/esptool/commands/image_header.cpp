#include "image_header.h"

#include <QCryptographicHash>
#include <map>

#include "errors.h"
#include "text_format.h"

namespace esptool {

namespace {

constexpr std::uint8_t image_magic = 0xE9;

std::uint8_t byte_at(const QByteArray& data, qsizetype offset) {
    return static_cast<std::uint8_t>(data.at(offset));
}

std::uint32_t le32(const QByteArray& data, qsizetype offset) {
    return byte_at(data, offset) | (byte_at(data, offset + 1) << 8) |
           (byte_at(data, offset + 2) << 16) |
           (static_cast<std::uint32_t>(byte_at(data, offset + 3)) << 24);
}

template <typename Map>
std::string joined_keys(const Map& map) {
    std::string text;
    for (const auto& [name, code] : map) {
        text += (text.empty() ? "" : ", ") + name;
    }
    return text;
}

}  // namespace

ImageCheck inspect_image(const ChipInfo& chip, const QByteArray& data) {
    ImageCheck check;
    if (data.size() < 8 || byte_at(data, 0) != image_magic) {
        return check;
    }
    check.starts_with_magic = true;
    const qsizetype header_length = chip.image_header_length;
    if (data.size() < header_length) {
        return check;
    }
    const int segments = byte_at(data, 1);
    if (segments == 0 || segments > 16) {
        return check;
    }
    qsizetype offset = header_length;
    for (int i = 0; i < segments; ++i) {
        if (offset + 8 > data.size()) {
            return check;
        }
        const std::uint32_t length = le32(data, offset + 4);
        if (length > static_cast<std::uint32_t>(data.size() - offset - 8)) {
            return check;
        }
        offset += 8 + length;
    }
    // One checksum byte, padded so the image ends on a 16-byte boundary.
    check.image_length = (offset + 1 + 15) & ~qsizetype(15);
    if (check.image_length > data.size()) {
        return check;
    }
    check.parses = true;
    if (chip.chip_id) {
        check.chip_id = static_cast<std::uint16_t>(byte_at(data, 12) | (byte_at(data, 13) << 8));
        check.min_revision =
            static_cast<std::uint16_t>(byte_at(data, 15) | (byte_at(data, 16) << 8));
        check.max_revision =
            static_cast<std::uint16_t>(byte_at(data, 17) | (byte_at(data, 18) << 8));
        check.hash_appended = byte_at(data, 23) == 1;
    }
    return check;
}

std::vector<std::string> patch_image_header(const ChipInfo& chip, std::uint32_t address,
                                            const FlashSettings& settings, QByteArray& image) {
    std::vector<std::string> lines;
    if (settings.keeps_everything()) {
        return lines;
    }
    if (address != chip.bootloader_offset) {
        return lines;
    }
    const ImageCheck check = inspect_image(chip, image);
    if (!check.starts_with_magic) {
        lines.push_back(
            format("Warning: Image file at 0x%x doesn't look like an image file, so "
                   "not changing any flash settings.",
                   address));
        return lines;
    }
    const bool right_chip = !chip.chip_id || check.chip_id == *chip.chip_id;
    if (!check.parses || !right_chip) {
        lines.push_back(
            format("Warning: Image file at 0x%x is not a valid %s image, so not "
                   "changing any flash settings.",
                   address, chip.name));
        return lines;
    }

    std::uint8_t mode = byte_at(image, 2);
    if (settings.mode != FlashMode::keep) {
        mode = flash_mode_code(settings.mode);
    }
    std::uint8_t size_freq = byte_at(image, 3);
    if (settings.size.kind != FlashSizeChoice::Kind::keep) {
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
        size_freq = static_cast<std::uint8_t>((size_freq & 0xF0) | code->code);
    }
    if (mode == byte_at(image, 2) && size_freq == byte_at(image, 3)) {
        return lines;
    }
    image[2] = static_cast<char>(mode);
    image[3] = static_cast<char>(size_freq);
    lines.push_back(format("Flash params set to 0x%02x%02x", mode, size_freq));
    if (check.hash_appended && check.image_length + 32 <= image.size()) {
        const QByteArray digest = QCryptographicHash::hash(
            QByteArrayView(image.constData(), check.image_length), QCryptographicHash::Sha256);
        image.replace(check.image_length, 32, digest);
        lines.push_back("SHA digest in image updated");
    }
    return lines;
}

}  // namespace esptool
