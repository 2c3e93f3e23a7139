#pragma once

#include <QByteArray>
#include <QString>
#include <optional>

// The little the checks and importers need from the start of a file: whether
// it begins with the image magic, and the chip id of an ESP32-family
// extended header.
struct ImageHeaderPeek {
    bool readable = false;
    bool image_magic = false;
    std::optional<quint16> chip_id;  // only when the whole extended header is there
};

// Bytes a peek needs from the start of a file.
constexpr qsizetype IMAGE_HEADER_PEEK_BYTES = 24;

ImageHeaderPeek peek_image_header(const QByteArray& first_bytes);
ImageHeaderPeek peek_image_file(const QString& path);
