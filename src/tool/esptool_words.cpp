#include "tool/esptool_words.h"

QStringList chip_detection_arguments(const QString& port, const QString& baud) {
    return {"--port", port, "--baud", baud, "chip_id"};
}

QStringList erase_arguments(const QString& chip, const QString& port, const QString& baud) {
    return {"--chip", chip, "--port", port, "--baud", baud, "erase_flash"};
}

QStringList write_arguments(const WriteRequest& request) {
    QStringList words = {"--chip", request.chip, "--port",     request.port,
                         "--baud", request.baud, "write_flash"};
    if (request.compress) {
        words << "-z";
    }
    if (request.verify) {
        words << "--verify";
    }
    words << "--flash_mode"
          << "keep"
          << "--flash_freq"
          << "keep"
          << "--flash_size"
          << "keep";
    for (const WriteImage& image : request.images) {
        words << image.address << image.path;
    }
    return words;
}
