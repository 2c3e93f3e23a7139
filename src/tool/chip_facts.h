#pragma once

#include <QList>
#include <QString>
#include <optional>

// What the window's side knows of each chip family without the engine: the
// name esptool prints, where its second-stage bootloader sits and the chip id
// its image headers carry (bytes 12-13; the ESP8266's images have none).
struct ChipFacts {
    QString word;  // --chip value: "esp32s3"
    QString name;  // "ESP32-S3"
    quint32 bootloader_address = 0;
    std::optional<quint16> image_chip_id;
};

const QList<ChipFacts>& known_chips();
// Null when unknown.
const ChipFacts* chip_named_by_word(const QString& word);
const ChipFacts* chip_named_by_image_id(quint16 id);
// "ESP32-S3", or the word itself when unknown.
QString chip_display_name(const QString& word);
