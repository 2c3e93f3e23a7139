#pragma once

#include <QByteArray>
#include <QCryptographicHash>
#include <cstdint>

#include "esptool/transport/packet.h"

// A minimal ESP32-family image: header, one segment, checksum padding, and
// the SHA-256 digest when `hash_appended`. The chip revision range starts
// at `min_revision` (major * 100 + minor) and has no maximum.
inline QByteArray esp32_family_image(std::uint16_t chip_id, bool hash_appended,
                                     std::uint16_t min_revision = 0) {
    QByteArray image(24, '\0');
    image[0] = '\xE9';
    image[1] = 1;
    image[2] = 0x02;  // dio
    image[3] = 0x20;  // 4MB, 40m
    image[12] = static_cast<char>(chip_id & 0xFF);
    image[13] = static_cast<char>(chip_id >> 8);
    image[15] = static_cast<char>(min_revision & 0xFF);
    image[16] = static_cast<char>(min_revision >> 8);
    image[17] = '\xFF';
    image[18] = '\xFF';
    image[23] = hash_appended ? 1 : 0;
    image.append(esptool::words({0x3FF80000, 16}));
    image.append(QByteArray(16, '\x11'));
    while ((image.size() + 1) % 16 != 0) {
        image.append('\0');
    }
    image.append('\xEF');  // checksum byte closes the 16-byte block
    if (hash_appended) {
        image.append(QCryptographicHash::hash(image, QCryptographicHash::Sha256));
    }
    return image;
}
