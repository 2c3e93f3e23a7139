/*
 * Builds merge_bin's raw output. Inputs, sorted by address, are copied into one file at their
 * offsets from target_offset, with gaps, and an optional tail up to a flash size, filled with
 * 0xFF. Each input goes through plan_header_patch, and its replacements are laid over the bytes as
 * they stream past in 1 MiB pieces, so no input is held whole. MergedOutput wraps a QSaveFile: a
 * failed open, write or commit cancels it and throws, and only the final commit puts the file
 * under its name.
 */
#include "esptool/commands/merge_bin.h"

#include <QSaveFile>
#include <QString>
#include <algorithm>
#include <memory>

#include "esptool/base/errors.h"
#include "esptool/base/text_format.h"
#include "esptool/commands/image_file.h"
#include "esptool/commands/image_header.h"
#include "esptool/loader/flash_size.h"

namespace esptool {

namespace {

// Both copying and 0xFF padding move at most 1 MiB at a time.
constexpr std::uint64_t piece_size = 1024 * 1024;

// The output under a temporary name until everything is written.
class MergedOutput {
  public:
    explicit MergedOutput(const std::string& path) : file_(QString::fromStdString(path)) {
        if (!file_.open(QIODevice::WriteOnly)) {
            fail();
        }
    }

    // Writes only append, so the file position is the number of bytes written.
    std::uint64_t size() const { return static_cast<std::uint64_t>(file_.pos()); }

    void write(const QByteArray& bytes) {
        if (file_.write(bytes) != bytes.size()) {
            fail();
        }
    }

    // 0xFF up to `end` bytes; nothing when the output is already that long.
    void pad_to(std::uint64_t end) {
        while (size() < end) {
            // For example, going from 0x1000 to an end of 0x180000 writes one 1 MiB block, then
            // 0x7F000 more bytes.
            write(QByteArray(static_cast<qsizetype>(std::min(piece_size, end - size())), '\xFF'));
        }
    }

    void commit() {
        if (!file_.commit()) {
            fail();
        }
    }

  private:
    // Takes the error text before cancelWriting, so the temporary file is never committed under
    // the output's name.
    [[noreturn]] void fail() {
        const std::string reason = file_.errorString().toStdString();
        file_.cancelWriting();
        throw FatalError(
            "Could not write the output file " + file_.fileName().toStdString() + ": " + reason,
            ErrorCategory::bad_input);
    }

    QSaveFile file_;
};

struct MergeInput {
    std::uint32_t address;
    std::string path;
    // Owns the opened input, which is read piece by piece; address and path are kept for messages.
    std::unique_ptr<ImageSource> data;
};

}  // namespace

void merge_bin(const ChipInfo& chip, const MergeBinOptions& merge, std::ostream& out) {
    if (merge.format != "raw") {
        throw FatalError("merge_bin --format " + merge.format +
                             " is not supported by this engine, which writes raw images "
                             "(--format raw).",
                         ErrorCategory::bad_input);
    }
    if (merge.images.empty()) {
        throw FatalError("No input files specified", ErrorCategory::bad_input);
    }
    // Every input is opened before the output is touched, so a bad one
    // leaves no trace.
    std::vector<MergeInput> inputs;
    for (const FlashImage& image : merge.images) {
        // open_image_file throws for a file that cannot fit at its address, so the merge stops
        // before any output exists.
        inputs.push_back({image.address, image.path, open_image_file(image.path, image.address)});
    }
    // stable_sort keeps inputs with equal addresses in their given order; the overlap check then
    // refuses the later one.
    std::stable_sort(inputs.begin(), inputs.end(), [](const MergeInput& a, const MergeInput& b) {
        return a.address < b.address;
    });
    if (inputs.front().address < merge.target_offset) {
        throw FatalError(format("Output file target offset is 0x%x. Input file offset 0x%x is "
                                "before this.",
                                merge.target_offset, inputs.front().address),
                         ErrorCategory::bad_input);
    }
    std::optional<std::uint64_t> fill_end;
    if (merge.fill_flash_size) {
        // A fill size esptool doesn't know is refused before the output is created.
        const auto bytes = flash_size_bytes(*merge.fill_flash_size);
        if (!bytes) {
            throw FatalError(
                "Flash size '" + *merge.fill_flash_size + "' is not a size esptool knows.",
                ErrorCategory::bad_input);
        }
        fill_end = *bytes;
    }

    MergedOutput output(merge.output);
    for (const MergeInput& input : inputs) {
        // Each input's patch lines are printed before its bytes are written. A patch that throws
        // leaves the output uncommitted.
        const HeaderPatch patch = plan_header_patch(chip, input.address, merge.flash, *input.data);
        for (const std::string& line : patch.lines) {
            out << line << std::endl;
        }
        // The argument grammar refuses overlaps already; this keeps a caller
        // that skips it from writing one file over another.
        if (input.address - merge.target_offset < output.size()) {
            throw FatalError(format("Detected overlap at address: 0x%x for file: %s", input.address,
                                    input.path.c_str()),
                             ErrorCategory::bad_input);
        }
        // Subtracting target_offset turns a flash address into a file offset: an input at 0x10000
        // with target 0x1000 lands at 0xF000. Sorting and the earlier check keep the subtraction
        // from wrapping.
        output.pad_to(input.address - merge.target_offset);
        const std::uint64_t start = output.size();
        const std::uint64_t size = input.data->size();
        for (std::uint64_t at = 0; at < size; at += piece_size) {
            QByteArray piece = input.data->read(at, std::min(piece_size, size - at));
            for (const ByteReplacement& replacement : patch.replacements) {
                const std::uint64_t end = replacement.offset + replacement.bytes.size();
                // A 32-byte digest at 0xFFFFF0 spans two 1 MiB pieces: 16 bytes go into the piece
                // at 0xF00000 and 16 into the piece at 0x1000000.
                if (replacement.offset < at + piece.size() && end > at) {
                    // The replacement's bytes that fall in this piece.
                    for (std::uint64_t byte = std::max(at, replacement.offset);
                         byte < std::min<std::uint64_t>(end, at + piece.size()); ++byte) {
                        piece[static_cast<qsizetype>(byte - at)] =
                            replacement.bytes[static_cast<qsizetype>(byte - replacement.offset)];
                    }
                }
            }
            output.write(piece);
        }
        // A source that returns fewer bytes than its size reported leaves the output short, and
        // that is caught here.
        if (output.size() != start + size) {
            throw FatalError("Could not merge the input at " + format("0x%x", input.address) +
                                 ": it changed while it was read.",
                             ErrorCategory::bad_input);
        }
    }
    // Filling only pads. Output already past the fill size stays as it is, and a fill size at or
    // below target_offset adds nothing.
    if (fill_end && *fill_end > merge.target_offset) {
        output.pad_to(*fill_end - merge.target_offset);
    }
    // The size is taken before commit, for the final line.
    const std::uint64_t written = output.size();
    output.commit();
    out << format("Wrote 0x%llx bytes to file %s, ready to flash to offset 0x%x",
                  static_cast<unsigned long long>(written), merge.output.c_str(),
                  merge.target_offset)
        << std::endl;
}

}  // namespace esptool
