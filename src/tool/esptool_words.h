#pragma once

#include <QHash>
#include <QRegularExpression>
#include <QString>
#include <QStringList>

#include "tool/flash_rows.h"

// What the window needs to speak to any esptool: the choices it offers, the
// argument lists it builds and the output patterns it reads.

inline const QStringList CHIPS = {"esp32",   "esp32s2", "esp32s3", "esp32c3",
                                  "esp32c6", "esp32h2", "esp32c2", "esp8266"};
inline const QStringList BAUDS = {"115200", "230400", "460800", "921600", "1500000", "2000000"};

// Progress figures: only the last three digits before "%" count.
inline const QRegularExpression PERCENT_RE(QStringLiteral("(\\d{1,3})\\s*%"));
inline const QRegularExpression CHIP_DETECT_RE(
    QStringLiteral("Detecting chip type\\.\\.\\.\\s*(ESP32(?:-[A-Z0-9]+)?|ESP8266)"));

// Name esptool reports -> entry of CHIPS.
inline const QHash<QString, QString> CHIPMAP = {
    {"ESP32", "esp32"},      {"ESP32-S2", "esp32s2"}, {"ESP32-S3", "esp32s3"},
    {"ESP32-C3", "esp32c3"}, {"ESP32-C6", "esp32c6"}, {"ESP32-H2", "esp32h2"},
    {"ESP32-C2", "esp32c2"}, {"ESP8266", "esp8266"},
};

inline const QString FLASH_ADDRESS_PATTERN = QStringLiteral("0x[0-9a-fA-F]+");

QStringList chip_detection_arguments(const QString& port, const QString& baud);
QStringList erase_arguments(const QString& chip, const QString& port, const QString& baud);

// One file of a write at its address, both as esptool receives them.
struct WriteImage {
    QString address;
    QString path;
};

struct WriteRequest {
    QString chip;
    QString port;
    QString baud;
    bool compress = true;
    bool verify = false;
    QList<WriteImage> images;  // written in this order by one write_flash
};
QStringList write_arguments(const WriteRequest& request);

// "0x8000": how addresses and sizes are written in the argument lists.
QString flash_hex(quint64 value);

// `size` is a number word ("0xC00") or "ALL" for the rest of the flash.
QStringList read_flash_arguments(const QString& chip, const QString& port, const QString& baud,
                                 const QString& address, const QString& size, const QString& path);
QStringList erase_region_arguments(const QString& chip, const QString& port, const QString& baud,
                                   const QString& address, const QString& size);

// "Save as one image…": the enabled rows merged into one file by merge_bin,
// the bootloader's header patched with the flash settings as write_flash
// would ("keep" leaves it as it is).
struct MergeRequest {
    QString chip;
    QString output;
    QString flash_mode = QStringLiteral("keep");
    QString flash_freq = QStringLiteral("keep");
    QString flash_size = QStringLiteral("keep");
    quint32 target_offset = 0;  // where the merged file will be written
    QString fill_flash_size;    // "4MB": pad with 0xFF to this size; empty: no padding
    FlashRows rows;             // the disabled ones are left out
};
QStringList merge_bin_arguments(const MergeRequest& request);

// An ELF file converted into the chip's application image, with
// elf2image's own defaults for everything else.
QStringList elf2image_arguments(const QString& chip, const QString& output, const QString& elf);

// The bundled engine's own `monitor`: runs until stopped (SIGTERM: status 0).
QStringList monitor_arguments(const QString& port, const QString& baud, bool reset);
