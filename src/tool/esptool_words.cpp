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
    words << request.address << request.firmware_path;
    return words;
}

QString flash_hex(quint64 value) {
    return "0x" + QString::number(value, 16);
}

QStringList read_flash_arguments(const QString& chip, const QString& port, const QString& baud,
                                 const QString& address, const QString& size, const QString& path) {
    return {"--chip", chip, "--port", port, "--baud", baud, "read_flash", address, size, path};
}

QStringList erase_region_arguments(const QString& chip, const QString& port, const QString& baud,
                                   const QString& address, const QString& size) {
    return {"--chip", chip, "--port", port, "--baud", baud, "erase_region", address, size};
}
