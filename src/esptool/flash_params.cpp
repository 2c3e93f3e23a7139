/*
 * Reads and rewrites firmware image headers: names and byte counts for flash sizes, a structural
 * parse of the header and segment table, and the in-place patch of the flash mode, size and
 * frequency that esptool applies to the file written at the bootloader offset. patch_image_header
 * calls inspect_image first and edits only header bytes 2 and 3, and only when the image parses
 * and, on chips other than the ESP8266, its chip id matches. When the header says a SHA-256
 * follows the image, that digest is recomputed after the edit so it covers the new bytes.
 * Unsupported values throw FatalError listing the accepted names.
 */
#include "flash_params.h"

#include <QCryptographicHash>
#include <cstdio>
#include <map>

#include "errors.h"

namespace esptool {

namespace {

constexpr std::uint8_t image_magic = 0xE9;

// Reads the byte as unsigned, so values of 0x80 and above don't sign-extend when shifted.
std::uint8_t byte_at(const QByteArray& data, qsizetype offset) {
    return static_cast<std::uint8_t>(data.at(offset));
}

// Little-endian 32-bit read; the top byte is widened to uint32 before the 24-bit shift, where an
// int shift could overflow.
std::uint32_t le32(const QByteArray& data, qsizetype offset) {
    return byte_at(data, offset) | (byte_at(data, offset + 1) << 8) |
           (byte_at(data, offset + 2) << 16) |
           (static_cast<std::uint32_t>(byte_at(data, offset + 3)) << 24);
}

// Size name to the code patch_image_header puts in the high nibble of header byte 3 on chips other
// than the ESP8266.
const std::map<std::string, std::uint8_t>& esp32_size_codes() {
    static const std::map<std::string, std::uint8_t> codes = {
        {"1MB", 0x0},  {"2MB", 0x1},  {"4MB", 0x2},  {"8MB", 0x3},
        {"16MB", 0x4}, {"32MB", 0x5}, {"64MB", 0x6}, {"128MB", 0x7}};
    return codes;
}

// std::map orders the names as strings, which is also the order joined_keys lists them in the
// error message.
const std::map<std::string, std::uint8_t>& esp8266_size_codes() {
    static const std::map<std::string, std::uint8_t> codes = {
        {"256KB", 0x1}, {"512KB", 0x0},  {"1MB", 0x2}, {"2MB", 0x3}, {"2MB-c1", 0x5},
        {"4MB", 0x4},   {"4MB-c1", 0x6}, {"8MB", 0x8}, {"16MB", 0x9}};
    return codes;
}

// Comma-joins the keys in map order, e.g. keys "1MB" and "2MB" give "1MB, 2MB".
template <typename Map>
std::string joined_keys(const Map& map) {
    std::string text;
    for (const auto& [name, code] : map) {
        text += (text.empty() ? "" : ", ") + name;
    }
    return text;
}

}  // namespace

// Keys on bits 23..16 of the id, e.g. 0x001640EF gives capacity byte 0x16, named "4MB"; several
// bytes share a name.
std::optional<std::string> flash_size_name_from_jedec(std::uint32_t jedec_id) {
    static const std::map<std::uint8_t, const char*> sizes = {
        {0x12, "256KB"}, {0x13, "512KB"}, {0x14, "1MB"},   {0x15, "2MB"},   {0x16, "4MB"},
        {0x17, "8MB"},   {0x18, "16MB"},  {0x19, "32MB"},  {0x1A, "64MB"},  {0x1B, "128MB"},
        {0x1C, "256MB"}, {0x20, "64MB"},  {0x21, "128MB"}, {0x22, "256MB"}, {0x32, "256KB"},
        {0x33, "512KB"}, {0x34, "1MB"},   {0x35, "2MB"},   {0x36, "4MB"},   {0x37, "8MB"},
        {0x38, "16MB"},  {0x39, "32MB"},  {0x3A, "64MB"}};
    auto found = sizes.find(static_cast<std::uint8_t>((jedec_id >> 16) & 0xFF));
    if (found == sizes.end()) {
        return std::nullopt;
    }
    return std::string(found->second);
}

// A "-c1" suffix is dropped, then digits and a two-letter unit are read: "4MB" gives 4 * 1024 *
// 1024 = 4194304 and "512KB" gives 524288; zero, a missing unit or any unit but KB and MB gives
// nothing.
std::optional<std::uint32_t> flash_size_bytes(const std::string& name) {
    std::string plain = name;
    if (plain.size() > 3 && plain.compare(plain.size() - 3, 3, "-c1") == 0) {
        plain.resize(plain.size() - 3);
    }
    unsigned value = 0;
    char unit[3] = {};
    if (std::sscanf(plain.c_str(), "%u%2s", &value, unit) != 2 || value == 0) {
        return std::nullopt;
    }
    const std::string units = unit;
    if (units == "KB") {
        return value * 1024u;
    }
    // 2048 MB is 2^31 bytes, so every accepted value fits the 32-bit result.
    if (units == "MB" && value <= 2048) {
        return static_cast<std::uint32_t>(
            std::min<std::uint64_t>(static_cast<std::uint64_t>(value) * 1024 * 1024, 0xFFFFFFFFu));
    }
    return std::nullopt;
}

// Each check that fails returns at once, leaving the later fields at their defaults: the magic
// byte, a header of 8 bytes on the ESP8266 or 24 elsewhere, 1 to 16 segments, and segment lengths
// that stay inside the data.
ImageCheck inspect_image(const ChipInfo& chip, const QByteArray& data) {
    ImageCheck check;
    if (data.size() < 8 || byte_at(data, 0) != image_magic) {
        return check;
    }
    check.starts_with_magic = true;
    const qsizetype header_length = chip.is_esp8266 ? 8 : 24;
    if (data.size() < header_length) {
        return check;
    }
    const int segments = byte_at(data, 1);
    if (segments == 0 || segments > 16) {
        return check;
    }
    // Each segment starts with an 8-byte header whose second word is the length of the data that
    // follows.
    qsizetype offset = header_length;
    for (int i = 0; i < segments; ++i) {
        if (offset + 8 > data.size()) {
            return check;
        }
        const std::uint32_t length = le32(data, offset + 4);
        // Compares against the bytes left instead of adding the length to offset, so a huge
        // declared length cannot wrap the sum.
        if (length > static_cast<std::uint32_t>(data.size() - offset - 8)) {
            return check;
        }
        offset += 8 + length;
    }
    // One checksum byte, padded so the image ends on a 16-byte boundary.
    check.image_length = (offset + 1 + 15) & ~qsizetype(15);
    // E.g. segments ending at offset 0x1234: the checksum byte brings it to 0x1235, rounded up to
    // 0x1240, which must still lie within the data.
    if (check.image_length > data.size()) {
        return check;
    }
    check.parses = true;
    // Only non-ESP8266 headers are read further: chip id at bytes 12-13, revision range at 15-16
    // and 17-18, little-endian, and byte 23 equal to 1 when a SHA-256 follows the image.
    if (!chip.is_esp8266) {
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
                                            const std::string& flash_mode,
                                            const std::string& flash_freq,
                                            const std::string& flash_size, QByteArray& image) {
    std::vector<std::string> lines;
    // No lines and no change when all three settings are "keep", or when the file is not at the
    // chip's bootloader offset.
    if (flash_mode == "keep" && flash_freq == "keep" && flash_size == "keep") {
        return lines;
    }
    if (address != chip.bootloader_offset) {
        return lines;
    }
    // snprintf truncates anything longer than the 200-byte buffer.
    char text[200];
    const ImageCheck check = inspect_image(chip, image);
    if (!check.starts_with_magic) {
        std::snprintf(text, sizeof text,
                      "Warning: Image file at 0x%x doesn't look like an image file, so not "
                      "changing any flash settings.",
                      address);
        lines.push_back(text);
        return lines;
    }
    // On the ESP8266 no chip id is read, so only the parse is checked; other chips must have
    // chip.chip_id set for this dereference.
    const bool right_chip = chip.is_esp8266 || check.chip_id == *chip.chip_id;
    if (!check.parses || !right_chip) {
        std::snprintf(text, sizeof text,
                      "Warning: Image file at 0x%x is not a valid %s image, so not changing any "
                      "flash settings.",
                      address, chip.name);
        lines.push_back(text);
        return lines;
    }

    // Byte 2 holds the mode; byte 3 packs the size code in its high nibble and the frequency code
    // in its low nibble, so each setting below replaces only its own part.
    std::uint8_t mode = byte_at(image, 2);
    if (flash_mode != "keep") {
        static const std::map<std::string, std::uint8_t> modes = {
            {"qio", 0}, {"qout", 1}, {"dio", 2}, {"dout", 3}};
        auto found = modes.find(flash_mode);
        if (found == modes.end()) {
            throw FatalError("Flash mode '" + flash_mode +
                             "' is not supported. Supported modes: qio, qout, dio, dout");
        }
        mode = found->second;
    }
    std::uint8_t size_freq = byte_at(image, 3);
    if (flash_size != "keep") {
        const auto& codes = chip.is_esp8266 ? esp8266_size_codes() : esp32_size_codes();
        auto found = codes.find(flash_size);
        if (found == codes.end()) {
            throw FatalError(
                "Flash size '" + flash_size +
                "' is not supported by this chip type. Supported sizes: " + joined_keys(codes));
        }
        // E.g. byte 3 of 0x2F with "8MB" on an ESP32 (code 0x3) gives 0x3F, the frequency nibble
        // kept.
        size_freq = static_cast<std::uint8_t>((size_freq & 0x0F) | (found->second << 4));
    }
    if (flash_freq != "keep") {
        const FrequencyCode* code = nullptr;
        std::string supported;
        // Every candidate is added to the list for the error message; the one whose name matches,
        // if any, is remembered.
        for (const FrequencyCode& candidate : chip.frequencies) {
            supported += (supported.empty() ? "" : ", ") + std::string(candidate.name);
            if (flash_freq == candidate.name) {
                code = &candidate;
            }
        }
        if (code == nullptr) {
            throw FatalError(
                "Flash frequency '" + flash_freq +
                "' is not supported by this chip type. Supported frequencies: " + supported);
        }
        size_freq = static_cast<std::uint8_t>((size_freq & 0xF0) | code->code);
    }
    // When the requested values already match the file, nothing is written, printed or rehashed.
    if (mode == byte_at(image, 2) && size_freq == byte_at(image, 3)) {
        return lines;
    }
    image[2] = static_cast<char>(mode);
    image[3] = static_cast<char>(size_freq);
    // Mode then size/frequency byte, e.g. mode 2 and byte 0x20 print "Flash params set to 0x0220".
    std::snprintf(text, sizeof text, "Flash params set to 0x%02x%02x", mode, size_freq);
    lines.push_back(text);
    // The digest covers exactly image_length bytes and replaces the 32 bytes after them; it is
    // rewritten only when those 32 bytes are in the buffer.
    if (check.hash_appended && check.image_length + 32 <= image.size()) {
        const QByteArray digest = QCryptographicHash::hash(
            QByteArrayView(image.constData(), check.image_length), QCryptographicHash::Sha256);
        image.replace(check.image_length, 32, digest);
        lines.push_back("SHA digest in image updated");
    }
    return lines;
}

}  // namespace esptool
