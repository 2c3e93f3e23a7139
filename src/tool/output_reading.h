#pragma once

#include <QString>

// How the window reads an esptool's output (decoded by a Utf8StreamDecoder):
// the progress figures in it and the chip that detection names.

// The progress bar's value after `chunk`: the highest figure from 0 to 100
// seen so far (larger numbers before a "%" are not progress).
int progress_after(int progress, const QString& chunk);

struct ChipDetection {
    QString reported;  // the name esptool printed; empty when the output names none
    QString chip;      // its entry of CHIPS; empty when there is none
};
ChipDetection read_chip_detection(const QString& output);
