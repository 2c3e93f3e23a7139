#pragma once

// The window in front of a simulated chip, its runs made by the real
// worker: a small script stands in for the Python interpreter and hands the
// esptool words to the built program.

#include <QCheckBox>
#include <QComboBox>
#include <QCryptographicHash>
#include <QFile>
#include <QLineEdit>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QtEndian>
#include <functional>
#include <memory>

#include "sim/virtual_chip.h"
#include "support/window_fakes.h"

inline constexpr int BOARD_RUN_LIMIT_MS = 120000;
inline constexpr quint32 BENCH_FLASH_BYTES = 1 << 20;

inline QByteArray random_bytes(qsizetype size, quint32 seed) {
    QByteArray bytes(size, '\0');
    QRandomGenerator generator(seed);
    for (char& byte : bytes) {
        byte = static_cast<char>(generator.bounded(256));
    }
    return bytes;
}

inline QByteArray file_bytes(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

inline bool put_file(const QString& path, const QByteArray& bytes) {
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) &&
           file.write(bytes) == bytes.size();
}

// One partition table entry and the table as ESP-IDF lays it out: the
// entries, the MD5 entry, 0xFF up to 0xC00 bytes.
struct TableRow {
    QByteArray label;
    quint8 type;
    quint8 subtype;
    quint32 offset;
    quint32 size;
};

inline QByteArray partition_table_bytes(const QList<TableRow>& rows) {
    QByteArray bytes;
    for (const TableRow& row : rows) {
        QByteArray entry(32, '\0');
        auto* raw = reinterpret_cast<uchar*>(entry.data());
        raw[0] = 0xAA;
        raw[1] = 0x50;
        raw[2] = row.type;
        raw[3] = row.subtype;
        qToLittleEndian<quint32>(row.offset, raw + 4);
        qToLittleEndian<quint32>(row.size, raw + 8);
        entry.replace(12, row.label.size(), row.label);
        bytes += entry;
    }
    bytes += QByteArray("\xEB\xEB") + QByteArray(14, '\xFF') +
             QCryptographicHash::hash(bytes, QCryptographicHash::Md5);
    return bytes.leftJustified(0xC00, '\xFF');
}

// nvs at 0x9000 (24 KiB), phy_init at 0xf000, the app from 0x10000 to the end.
inline const QList<TableRow> BENCH_TABLE = {
    {"nvs", 0x01, 0x02, 0x9000, 0x6000},
    {"phy_init", 0x01, 0x01, 0xf000, 0x1000},
    {"factory", 0x00, 0x00, 0x10000, BENCH_FLASH_BYTES - 0x10000},
};

inline QByteArray with_table(QByteArray flash, const QList<TableRow>& rows = BENCH_TABLE) {
    return flash.replace(0x8000, 0xC00, partition_table_bytes(rows));
}

struct BoardBench {
    QTemporaryDir directory;
    std::unique_ptr<vchip::VirtualChip> chip;
    WindowFixture fixture;
    FlasherWindow* window = nullptr;

    // `paced`: the line and the flash take the time a real board takes;
    // `adjust` sets what else the board is (its firmware, its eFuses).
    explicit BoardBench(const QByteArray& flash, const std::string& chip_name = "esp32c3",
                        bool paced = false, vchip::Console console = vchip::Console::kUart,
                        const std::function<void(vchip::Options&)>& adjust = {}) {
        vchip::Options options;
        options.chip = chip_name;
        options.console = console;
        options.flash_size = BENCH_FLASH_BYTES;
        options.flash_file = path("flash.bin").toStdString();
        options.baud_model = paced;
        if (adjust) {
            adjust(options);
        }
        put_file(path("flash.bin"), flash);
        chip = std::make_unique<vchip::VirtualChip>(options);
        chip->start();

        const QString runner = path("python-standing-in");
        put_file(runner, QStringLiteral("#!/bin/sh\n"
                                        "shift 2  # -m esptool\n"
                                        "exec '%1' --run-esptool \"$@\"\n")
                             .arg(TOLVANE_GUI_PATH)
                             .toUtf8());
        QFile::setPermissions(runner, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);

        fixture.ports->entries = {{QString::fromStdString(chip->port_path()), "simulated chip"}};
        window = &fixture.open();
        window->bundled_tool_cb->setChecked(false);
        window->use_script_cb->setChecked(false);
        window->esptool_python_edit->setText(runner);
        window->chip_combo->setCurrentText(QString::fromStdString(chip_name));
    }

    QString path(const QString& name) const { return directory.filePath(name); }

    QByteArray flash() const {
        const std::vector<std::uint8_t> contents = chip->flash_contents();
        return QByteArray(reinterpret_cast<const char*>(contents.data()),
                          static_cast<qsizetype>(contents.size()));
    }
};
