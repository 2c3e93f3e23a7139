/*
 * Reads esptool output text: it raises a progress value from the percentages in it and maps the
 * detected chip's name through CHIPMAP.
 */
#include "tool/output_reading.h"

#include <algorithm>

#include "tool/esptool_words.h"

int progress_after(int progress, const QString& chunk) {
    for (const QRegularExpressionMatch& match : PERCENT_RE.globalMatch(chunk)) {
        const int figure = match.captured(1).toInt();
        // Figures above 100 are skipped, and a lower figure never lowers the value: starting from
        // 40, the figures 35 and 120 leave 40.
        if (figure <= 100) {
            progress = std::max(progress, figure);
        }
    }
    return progress;
}

ChipDetection read_chip_detection(const QString& output) {
    const QRegularExpressionMatch match = CHIP_DETECT_RE.match(output);
    if (!match.hasMatch()) {
        return {};
    }
    ChipDetection detection;
    detection.reported = match.captured(1);
    detection.chip = CHIPMAP.value(detection.reported);
    return detection;
}
