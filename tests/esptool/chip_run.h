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

// What the engine says when a later step had to make up for an earlier
// one: the ROM check writing again what the RAM flasher wrote, a data block
// sent again.
inline const std::string rewritten_after_flasher =
    "than the RAM flasher wrote; writing it again through the ROM loader.";
inline const std::string block_sent_again = "; sending the block again.";

// Faults a test planted on purpose, whose making-up it expects.
struct Planted {
    bool flash_damage = false;  // the ROM check may write a region again
    bool link_damage = false;   // data blocks may be refused and sent again
};

inline bool contains(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

// Runs an engine command, its progress shown as esptool's lines; a repair or
// a block sent again that the test did not plant is a failure of the run,
// since it would hide a fault of the stub or of the engine.
inline Outcome run(const std::function<void(esptool::ProgressListener&, std::ostream&)>& command,
                   Planted planted = {}) {
    std::ostringstream out;
    esptool::EsptoolProgressLines progress(out, false);
    Outcome outcome;
    try {
        command(progress, out);
    } catch (const esptool::FatalError& failure) {
        outcome.error = failure.what();
    }
    outcome.output = out.str();
    if (!planted.flash_damage && contains(outcome.output, rewritten_after_flasher)) {
        outcome.error += "\n(the ROM check had to write again what the RAM flasher wrote)";
    }
    if (!planted.link_damage && contains(outcome.output, block_sent_again)) {
        outcome.error += "\n(a data block had to be sent again)";
    }
    return outcome;
}

inline Outcome run(const std::function<void(std::ostream&)>& command, Planted planted = {}) {
    return run([&](esptool::ProgressListener&, std::ostream& out) { command(out); }, planted);
}

inline std::unique_ptr<vchip::VirtualChip> started_chip(const vchip::Options& options) {
    // An unplugged chip frees its pseudo-terminal's number for the next chip
    // made on this machine, maybe by a test running beside this one; the
    // engine's waiting for the board to come back would then open that
    // chip, reset it and write to it. A link of its own is gone with it.
    if (options.fault.kind == vchip::FaultKind::kDropAfter && options.link.empty()) {
        qFatal("a chip that is unplugged mid-write needs a link of its own (Options::link)");
    }
    auto chip = std::make_unique<vchip::VirtualChip>(options);
    chip->start();
    return chip;
}

inline std::unique_ptr<vchip::VirtualChip> started_chip(const std::string& key,
                                                        vchip::Fault fault = {}) {
    vchip::Options options;
    options.chip = key;
    options.fault = fault;
    return started_chip(options);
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
