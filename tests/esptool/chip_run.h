#pragma once

// Running the engine's commands in-process against a simulated chip.

#include <QByteArray>
#include <QFile>
#include <QRandomGenerator>
#include <QTemporaryDir>

#include <functional>
#include <memory>
#include <sstream>
#include <string>

#include "esptool/base/errors.h"
#include "esptool/commands/commands.h"
#include "esptool/commands/progress.h"
#include "sim/virtual_chip.h"

struct Outcome {
    std::string output;
    std::string error;  // the FatalError's message, empty on success
};

// A long command's progress shows as esptool's lines, as on the command line.
inline Outcome run(const std::function<void(esptool::ProgressListener&, std::ostream&)>& command) {
    std::ostringstream out;
    esptool::EsptoolProgressLines progress(out, false);
    Outcome outcome;
    try {
        command(progress, out);
    } catch (const esptool::FatalError& failure) {
        outcome.error = failure.what();
    }
    outcome.output = out.str();
    return outcome;
}

inline Outcome run(const std::function<void(std::ostream&)>& command) {
    return run([&](esptool::ProgressListener&, std::ostream& out) { command(out); });
}

inline std::unique_ptr<vchip::VirtualChip> started_chip(const std::string& key,
                                                        vchip::Fault fault = {}) {
    vchip::Options options;
    options.chip = key;
    options.fault = fault;
    auto chip = std::make_unique<vchip::VirtualChip>(options);
    chip->start();
    return chip;
}

inline std::unique_ptr<vchip::VirtualChip> started_chip(const vchip::Options& options) {
    auto chip = std::make_unique<vchip::VirtualChip>(options);
    chip->start();
    return chip;
}

inline esptool::ConnectOptions connect_to(const vchip::VirtualChip& chip,
                                          const std::string& key = "auto") {
    esptool::ConnectOptions options;
    options.port = chip.port_path();
    options.chip = esptool::chip_by_key(key);  // null for "auto"
    return options;
}

inline QByteArray random_bytes(qsizetype size, quint32 seed) {
    QByteArray data(size, Qt::Uninitialized);
    QRandomGenerator generator(seed);
    for (qsizetype i = 0; i < size; ++i) {
        data[i] = static_cast<char>(generator.generate() & 0xFF);
    }
    return data;
}

inline QByteArray flash_slice(const vchip::VirtualChip& chip, std::size_t offset,
                              std::size_t size) {
    const std::vector<std::uint8_t> flash = chip.flash_contents();
    return QByteArray(reinterpret_cast<const char*>(flash.data() + offset),
                      static_cast<qsizetype>(size));
}

inline bool contains(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

// Writes `data` as `name` in `directory` and returns its path.
inline std::string write_test_file(const QTemporaryDir& directory, const QString& name,
                                   const QByteArray& data) {
    const QString path = directory.filePath(name);
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(data) != data.size()) {
        qFatal("cannot write the test image");
    }
    return path.toStdString();
}
