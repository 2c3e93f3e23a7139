/*
 * Looks at the first bytes of a buffer or file: whether they begin with the image magic and, when
 * all 24 are there, the little-endian chip id at bytes 12-13.
 */
#include "tool/image_header_peek.h"

#include <QFile>

namespace {
constexpr char IMAGE_MAGIC = '\xE9';
constexpr qsizetype CHIP_ID_OFFSET = 12;
}  // namespace

ImageHeaderPeek peek_image_header(const QByteArray& first_bytes) {
    ImageHeaderPeek peek;
    // Set even for an empty buffer; only a file that fails to open leaves it false.
    peek.readable = true;
    peek.image_magic = !first_bytes.isEmpty() && first_bytes.at(0) == IMAGE_MAGIC;
    // The id needs the full 24 bytes even though only two of them are read.
    if (peek.image_magic && first_bytes.size() >= IMAGE_HEADER_PEEK_BYTES) {
        const auto low = static_cast<quint8>(first_bytes.at(CHIP_ID_OFFSET));
        const auto high = static_cast<quint8>(first_bytes.at(CHIP_ID_OFFSET + 1));
        // Bytes 0x09, 0x00 give id 9.
        peek.chip_id = static_cast<quint16>(low | (high << 8));
    }
    return peek;
}

ImageHeaderPeek peek_image_file(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        // A failed open gives the default peek: not readable, no magic and no id.
        return {};
    }
    return peek_image_header(file.read(IMAGE_HEADER_PEEK_BYTES));
}
