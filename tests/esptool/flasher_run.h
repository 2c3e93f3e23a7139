#pragma once

// A simulated chip set up for a RAM flasher test (console, faults, a flash
// that holds old data), and the checks of what the flash holds afterwards.

#include <QByteArray>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QTest>

#include <chrono>
#include <memory>
#include <string>

#include "chip_run.h"
#include "sim/virtual_chip.h"

namespace flasher_run {

struct ChipSetup {
    std::string key;
    vchip::Console console = vchip::Console::kUart;
    vchip::Fault fault;
    bool refuse_code = false;
    bool baud_model = false;
    std::size_t flash_size = 4 << 20;
    std::string flash_file;  // what the flash holds at the start, when set
    std::string link;
    std::chrono::milliseconds reappear_after{-1};
};

inline ChipSetup setup_for(const std::string& key, vchip::Console console = vchip::Console::kUart) {
    ChipSetup setup;
    setup.key = key;
    setup.console = console;
    return setup;
}

inline std::unique_ptr<vchip::VirtualChip> started_chip(const ChipSetup& setup) {
    vchip::Options options;
    options.chip = setup.key;
    options.console = setup.console;
    options.fault = setup.fault;
    options.refuse_code = setup.refuse_code;
    options.baud_model = setup.baud_model;
    options.flash_size = setup.flash_size;
    options.flash_file = setup.flash_file;
    options.link = setup.link;
    options.reappear_after = setup.reappear_after;
    return ::started_chip(options);
}

inline esptool::ConnectOptions connect_to(const vchip::VirtualChip& chip, const std::string& key,
                                          std::uint32_t baud) {
    esptool::ConnectOptions options = ::connect_to(chip, key);
    options.baud = baud;
    return options;
}

// Half random (does not deflate), half zeros (deflates to almost nothing).
inline QByteArray test_image(qsizetype size, quint32 seed) {
    QByteArray data(size, '\0');
    QRandomGenerator generator(seed);
    for (qsizetype i = 0; i < size / 2; ++i)
        data[i] = static_cast<char>(generator.generate() & 0xFF);
    return data;
}

// A flash that holds other data everywhere, as a board flashed before:
// writing over it needs every sector erased first. Returns its contents.
inline QByteArray old_flash(ChipSetup& setup, const QTemporaryDir& dir, quint32 seed) {
    const QByteArray contents = random_bytes(static_cast<qsizetype>(setup.flash_size), seed);
    setup.flash_file = write_test_file(dir, "flash.bin", contents);
    return contents;
}

// The flash after writing `image` at `address` over `before`: the image's
// sectors hold it (0xFF around it), every other byte is as it was.
inline void expect_written_over(const vchip::VirtualChip& chip, const QByteArray& before,
                                std::uint32_t address, const QByteArray& image) {
    const std::vector<std::uint8_t> flash = chip.flash_contents();
    const QByteArray after(reinterpret_cast<const char*>(flash.data()),
                           static_cast<qsizetype>(flash.size()));
    const std::uint32_t start = address & ~0xFFFu;
    const std::uint32_t end =
        (address + static_cast<std::uint32_t>(image.size()) + 0xFFF) & ~0xFFFu;
    QByteArray expected = before;
    expected.replace(start, end - start, QByteArray(end - start, '\xFF'));
    expected.replace(address, image.size(), image);
    if (after == expected) {
        return;
    }
    qsizetype first = 0;
    while (after.at(first) == expected.at(first)) {
        ++first;
    }
    QFAIL(qPrintable(QString("the flash differs first at 0x%1 (written: 0x%2 to 0x%3)")
                         .arg(first, 0, 16)
                         .arg(start, 0, 16)
                         .arg(end, 0, 16)));
}

}  // namespace flasher_run
