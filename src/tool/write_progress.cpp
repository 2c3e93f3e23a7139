/*
 * Turns esptool's per-file percentage figures into one rising value for a write of several files,
 * each file weighted by its byte size. The constructor records how many bytes come before each
 * file. `after` scans each output chunk for figures and decides which file each one belongs to: an
 * address on the figure's line, or else a drop in the figure. `overall` then scales that file's
 * figure into the whole. `current_` and `last_figure_` carry over between calls, so chunks must be
 * fed in the order they were printed.
 */
#include "tool/write_progress.h"

#include <QRegularExpression>
#include <algorithm>

#include "tool/esptool_words.h"

namespace {

// The last "0x..." on the figure's own line, before the figure.
const QRegularExpression ADDRESS_RE(QStringLiteral("0x([0-9a-fA-F]{1,16})(?!.*0x[0-9a-fA-F])"));

}  // namespace

// `before_` receives the running total before each file's size is added, so `before_[i]` counts
// the bytes of files 0 to i-1. Sizes 100 and 300 give `before_` {0, 100} and `total_` 400.
WriteProgress::WriteProgress(QList<File> files) : files_(std::move(files)) {
    for (const File& file : files_) {
        before_ << total_;
        total_ += file.size;
    }
}

int WriteProgress::file_at(quint64 address) const {
    // A file's end is also its own: esptool may name the address reached.
    int found = -1;
    for (int index = 0; index < files_.size(); ++index) {
        const File& file = files_.at(index);
        // The end bound is inclusive, so an address equal to one file's end and the next file's
        // start matches both. The current file wins there, otherwise the earliest match.
        if (address >= file.address && address <= file.address + file.size) {
            if (index == current_) {
                return index;
            }
            if (found < 0) {
                found = index;
            }
        }
    }
    return found;
}

int WriteProgress::overall(int figure) const {
    if (files_.isEmpty()) {
        return figure;
    }
    if (total_ == 0) {
        // When every file is zero bytes, each file weighs the same. With 4 files, `current_` 2 and
        // figure 50, the result is (200 + 50) / 4 = 62.
        return (100 * current_ + figure) / static_cast<int>(files_.size());
    }
    // Bytes done, times 100, over all bytes. With `before_` {0, 100}, `total_` 400, `current_` 1
    // and figure 50: (100*100 + 300*50) / 400 = 62.
    const quint64 done = before_.at(current_) * 100 + files_.at(current_).size * figure;
    return static_cast<int>(done / total_);
}

int WriteProgress::after(int progress, const QString& chunk) {
    for (const QRegularExpressionMatch& match : PERCENT_RE.globalMatch(chunk)) {
        const int figure = match.captured(1).toInt();
        if (figure > 100) {
            continue;
        }
        // The figure's line starts after the last \n or \r before the match; when there is
        // neither, -1 + 1 gives 0. Only the text before the figure is searched for an address.
        const qsizetype line_start = std::max(chunk.lastIndexOf('\n', match.capturedStart()),
                                              chunk.lastIndexOf('\r', match.capturedStart())) +
                                     1;
        const QString line = chunk.mid(line_start, match.capturedStart() - line_start);
        const QRegularExpressionMatch address = ADDRESS_RE.match(line);
        bool named = false;
        if (address.hasMatch()) {
            const int file = file_at(address.captured(1).toULongLong(nullptr, 16));
            if (file >= 0) {
                current_ = file;
                named = true;
            }
        }
        // With no file named, a figure lower than the last one (say 100, then 3) moves on to the
        // next file, but never past the last file.
        if (!named && figure < last_figure_ && current_ + 1 < files_.size()) {
            ++current_;
        }
        last_figure_ = figure;
        // `std::max` keeps the bar from falling back, for example when an address names an earlier
        // file.
        progress = std::max(progress, overall(figure));
    }
    return progress;
}
