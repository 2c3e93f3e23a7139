#pragma once

#include <QList>
#include <QString>
#include <QtGlobal>

// One file of a project at its flash address, as the window's file table
// and the build importers hold it.
struct FlashRow {
    bool enabled = true;
    quint32 address = 0;
    QString path;

    friend bool operator==(const FlashRow&, const FlashRow&) = default;
};

using FlashRows = QList<FlashRow>;

// Where the second-stage bootloader sits for a chip word ("esp32", "esp32s3", ...):
// 0x1000 on the ESP32 and S2, 0x0 on the others. 0 for an unknown word.
quint32 bootloader_address(const QString& chip);
