/*
 * Builds the argument list for each esptool command the window runs. Each list follows the program
 * prefix. Global options (--chip, --port, --baud, where the command takes them) come first, then
 * the command word and its own arguments. Inputs pass through as given, unchecked.
 */
#include "tool/esptool_words.h"

QStringList chip_detection_arguments(const QString& port, const QString& baud) {
    // No --chip is given, so esptool finds the chip itself; the window reads the answer with
    // CHIP_DETECT_RE.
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
    // Mode, frequency and size are always "keep", so the image headers keep the flash settings
    // they were built with.
    words << "--flash_mode"
          << "keep"
          << "--flash_freq"
          << "keep"
          << "--flash_size"
          << "keep";
    // Each image adds an address word and then a path word, in request order.
    for (const WriteImage& image : request.images) {
        words << image.address << image.path;
    }
    return words;
}

// Lower-case hex with no padding: 32768 gives "0x8000" and 0 gives "0x0".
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

QStringList merge_bin_arguments(const MergeRequest& request) {
    QStringList words = {"--chip",           request.chip,   "merge_bin",        "-o",
                         request.output,     "--flash_mode", request.flash_mode, "--flash_freq",
                         request.flash_freq, "--flash_size", request.flash_size};
    // 0 is merge_bin's own default offset, so the option is left out; 0x10000 adds
    // "--target-offset 0x10000".
    if (request.target_offset != 0) {
        words << "--target-offset"
              << "0x" + QString::number(request.target_offset, 16);
    }
    // An empty size means no padding, so the option is left out.
    if (!request.fill_flash_size.isEmpty()) {
        words << "--fill-flash-size" << request.fill_flash_size;
    }
    words << "--format"
          << "raw";
    for (const FlashRow& row : request.rows) {
        // Disabled rows add no words, so they are not in the merged file at all.
        if (row.enabled) {
            words << "0x" + QString::number(row.address, 16) << row.path;
        }
    }
    return words;
}

QStringList monitor_arguments(const QString& port, const QString& baud, bool reset) {
    QStringList words = {"--port", port, "--baud", baud, "monitor"};
    if (reset) {
        words << "--reset";
    }
    return words;
}

QStringList elf2image_arguments(const QString& chip, const QString& output, const QString& elf) {
    return {"--chip", chip, "elf2image", "-o", output, elf};
}
