// What the simulated chip prints when it boots from flash, for each kind of
// flash contents.

#include <QCryptographicHash>
#include <QTest>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "sim/chip_profile.h"
#include "sim/firmware_boot.h"
#include "sim/flash_memory.h"

using Bytes = std::vector<std::uint8_t>;

namespace {

// Appends the value least significant byte first, so 0x42000020 becomes 20 00 00 42.
void put32(Bytes& out, std::uint32_t value) {
    for (int i = 0; i < 4; ++i)
        out.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
}

// Precondition: text is at most 32 characters. The rest of the 32 bytes is NUL, so "blink" takes 5
// bytes of text and 27 of padding.
void put_text(Bytes& out, const char* text) {
    const std::string padded = std::string(text) + std::string(32 - std::strlen(text), '\0');
    out.insert(out.end(), padded.begin(), padded.end());
}

// kNone leaves the flash as constructed, because the test skips image_bytes for it. Each other
// value makes image_bytes build a complete image with at most one deviation.
enum class Image { kNone, kDescribed, kBare, kNoSegments, kBadChecksum, kBadDigest, kOtherChip };

// A whole image for `chip`: its header (with the extended one and an
// appended SHA-256 where the chip has them), three segments, the first
// opening with ESP-IDF's app description for kDescribed, and the checksum;
// or one with the fault `kind` names.
Bytes image_bytes(Image kind, const vchip::ChipProfile& chip) {
    // Byte 1 is the segment count: 3 normally, 0 for kNoSegments. Read least significant byte
    // first, these four bytes form the 0x200200e9 that the no-segments row expects in its "invalid
    // header" line.
    Bytes out = {0xE9, static_cast<std::uint8_t>(kind == Image::kNoSegments ? 0 : 3), 0x02, 0x20};
    put32(out, 0x42000020);  // entry
    // Chips with an image chip id get a 24-byte header. The id goes least significant byte first
    // into bytes 12 and 13, and the digest is appended after the checksum further down.
    if (chip.image_chip_id) {
        out.resize(24, 0x00);
        // kOtherChip writes 0x55, which is the "found 85" in the expected text for the ESP32-S3
        // row.
        const std::uint16_t id = kind == Image::kOtherChip ? 0x55 : *chip.image_chip_id;
        out[12] = static_cast<std::uint8_t>(id);
        out[13] = static_cast<std::uint8_t>(id >> 8);
        out[23] = 1;  // SHA-256 appended
    }
    // The checksum starts at 0xEF and XORs only segment data bytes, never headers. For a bare
    // image, each segment's 256 copies of the same byte cancel out, so the result stays 0xEF. The
    // wrong-checksum row therefore expects "Calculated 0xef read 0xee".
    std::uint8_t checksum = 0xEF;
    for (std::uint32_t segment = 0; segment < 3; ++segment) {
        put32(out, 0x3C000020 + segment * 0x1000);  // load address
        put32(out, 0x100);                          // and length
        Bytes data;
        // The described image opens segment 0 with a word, 12 zero bytes, then two 32-byte texts,
        // version before name. The firmware line prints them as "blink v1.2.3".
        if (segment == 0 && kind == Image::kDescribed) {
            put32(data, 0xABCD5432);
            data.resize(data.size() + 12, 0x00);
            put_text(data, "v1.2.3");
            put_text(data, "blink");
        }
        // This fills the rest of each 0x100-byte segment with the segment's own index.
        data.resize(0x100, static_cast<std::uint8_t>(segment));
        for (std::uint8_t byte : data)
            checksum ^= byte;
        out.insert(out.end(), data.begin(), data.end());
    }
    // Zero padding is added so that, once the checksum byte is pushed, the size is a multiple of
    // 16. Without the extended header: 8 + 3 × 264 = 800, so 15 zeros and the checksum give 816.
    // With it: 816 becomes 832.
    out.resize(out.size() + 15 - out.size() % 16, 0x00);
    // The bad checksum flips only bit 0, so 0xEF is stored as 0xEE.
    out.push_back(kind == Image::kBadChecksum ? checksum ^ 1 : checksum);
    if (chip.image_chip_id) {
        // The digest covers everything written so far, checksum byte included. kBadDigest then
        // flips one bit in the digest's last byte.
        const QByteArray digest =
            QCryptographicHash::hash(QByteArrayView(out.data(), static_cast<qsizetype>(out.size())),
                                     QCryptographicHash::Sha256);
        out.insert(out.end(), digest.begin(), digest.end());
        if (kind == Image::kBadDigest)
            out.back() ^= 1;
    }
    return out;
}

}  // namespace

class FirmwareBootTest : public QObject {
    Q_OBJECT

  private slots:
    // Each row gives a chip name, an Image passed as int, the flash offset the image is programmed
    // at, and the complete expected text: that chip's ROM banner followed by exactly one result
    // line.
    void prints_banner_and_image_data() {
        QTest::addColumn<QString>("chip");
        QTest::addColumn<int>("image");
        QTest::addColumn<quint32>("offset");
        QTest::addColumn<QByteArray>("text");

        // Every row for a chip expects one of these banners as its prefix, so a banner change
        // touches every row for that chip.
        const QByteArray esp32 =
            "ets Jun  8 2016 00:22:57\r\n\r\nrst:0x1 (POWERON_RESET),boot:0x13 "
            "(SPI_FAST_FLASH_BOOT)\r\n";
        const QByteArray esp32c3 =
            "ESP-ROM:esp32c3-api1-20210207\r\nBuild:Feb  7 2021\r\nrst:0x1 (POWERON),boot:0xc "
            "(SPI_FAST_FLASH_BOOT)\r\n";
        const QByteArray esp32s3 =
            "ESP-ROM:esp32s3-20210327\r\nBuild:Mar 27 2021\r\nrst:0x1 (POWERON),boot:0x8 "
            "(SPI_FAST_FLASH_BOOT)\r\n";
        QTest::newRow("ESP32 app with its description")
            << "esp32" << int(Image::kDescribed) << 0x10000u
            << esp32 + "Hello from the simulated firmware: blink v1.2.3, the image at 0x10000\r\n";
        QTest::newRow("ESP32 bootloader alone at 0x1000")
            << "esp32" << int(Image::kBare) << 0x1000u
            << esp32 +
                   "Hello from the simulated firmware: the image at 0x1000 (3 segments, entry "
                   "0x42000020)\r\n";
        // The same bare image that boots at 0x1000 is reported as an erased header when written at
        // 0x0. So the ESP32 reads its header from 0x1000, while the C3 row boots from 0x0.
        QTest::newRow("ESP32 image at 0x0 is not where it boots from")
            << "esp32" << int(Image::kBare) << 0x0u << esp32 + "invalid header: 0xffffffff\r\n";
        QTest::newRow("ESP32-C3 bootloader at 0x0")
            << "esp32c3" << int(Image::kBare) << 0x0u
            << esp32c3 +
                   "Hello from the simulated firmware: the image at 0x0 (3 segments, entry "
                   "0x42000020)\r\n";
        QTest::newRow("ESP32-S3 erased flash")
            << "esp32s3" << int(Image::kNone) << 0x0u << esp32s3 + "invalid header: 0xffffffff\r\n";
        QTest::newRow("ESP32-S3 header with no segments")
            << "esp32s3" << int(Image::kNoSegments) << 0x0u
            << esp32s3 + "invalid header: 0x200200e9\r\n";
        QTest::newRow("ESP32-C3 image whose checksum is wrong")
            << "esp32c3" << int(Image::kBadChecksum) << 0x10000u
            << esp32c3 + "E (0) esp_image: Checksum failed. Calculated 0xef read 0xee\r\n";
        QTest::newRow("ESP32-C3 image whose digest is wrong")
            << "esp32c3" << int(Image::kBadDigest) << 0x10000u
            << esp32c3 + "E (0) esp_image: Image hash failed - image is corrupt\r\n";
        QTest::newRow("ESP32-S3 image made for another chip")
            << "esp32s3" << int(Image::kOtherChip) << 0x10000u
            << esp32s3 + "E (0) esp_image: mismatch chip ID, expected 9, found 85\r\n";
        // For the ESP8266, the expected output is kGarbledBootLog, an extra CRLF, then the
        // firmware line, with no banner of the other kind.
        QTest::newRow("ESP8266: the ROM's log at another rate, then the firmware")
            << "esp8266" << int(Image::kBare) << 0x0u
            << QByteArray(vchip::kGarbledBootLog) +
                   "\r\nHello from the simulated firmware: the image at 0x0 (3 segments, entry "
                   "0x42000020)\r\n";
    }
    // The test looks up the profile by name and programs a fresh 4 MiB flash with the row's image,
    // unless the row is kNone. It then compares the whole boot text byte for byte.
    void prints_banner_and_image() {
        QFETCH(QString, chip);
        QFETCH(int, image);
        QFETCH(quint32, offset);
        QFETCH(QByteArray, text);

        const auto profile = vchip::chip_profile(chip.toStdString());
        // An unknown chip name yields an empty profile, which fails here before it is
        // dereferenced.
        QVERIFY(profile);
        // Rows that expect "invalid header: 0xffffffff" rely on unprogrammed flash reading back as
        // 0xFF bytes.
        vchip::FlashMemory flash(4 << 20, "");
        if (Image(image) != Image::kNone) {
            const Bytes bytes = image_bytes(Image(image), *profile);
            QVERIFY(flash.program(offset, bytes.data(), bytes.size()));
        }
        QCOMPARE(QByteArray::fromStdString(vchip::firmware_boot_text(*profile, flash)), text);
    }
};

// This creates a QCoreApplication without GUI support and runs every private slot of the class.
QTEST_GUILESS_MAIN(FirmwareBootTest)
#include "test_firmware_boot.moc"
