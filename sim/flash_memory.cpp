/*
 * Keeps the flash contents in a byte vector that starts erased at 0xFF and, when a file is named,
 * is loaded from and mirrored to that file. erase, program and flip_bits change cells under the
 * mutex and widen a single dirty span through mark_dirty. write_back then writes only that span
 * with pwrite and empties it, and the destructor calls write_back once more before closing the
 * file. The wear counters add up the bytes erased and programmed for wear().
 */
#include "sim/flash_memory.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <iostream>
#include <stdexcept>

namespace vchip {

namespace {

// pwrite may write fewer bytes than asked, so this loops until all are written. For 4096 bytes
// with a first write of 1000, the second call writes 3096 at offset + 1000. EINTR retries; any
// other error returns false with errno left for the caller's strerror.
bool write_all(int fd, const std::uint8_t* data, std::size_t length, off_t offset) {
    while (length > 0) {
        const ssize_t written = ::pwrite(fd, data, length, offset);
        if (written < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        data += written;
        length -= static_cast<std::size_t>(written);
        offset += written;
    }
    return true;
}

}  // namespace

FlashMemory::FlashMemory(std::size_t size, const std::string& file)
    : size_(size), cells_(size, 0xFF), file_(file) {
    // With no file, fd_ stays -1 and write_back never touches disk.
    if (file.empty())
        return;
    // O_CREAT makes a missing file, which then reads as empty and is filled in below.
    fd_ = ::open(file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    if (fd_ < 0) {
        throw std::runtime_error("cannot open flash file " + file + ": " + std::strerror(errno));
    }
    // The size is taken before reading so the check below can see a file that differs from the
    // flash size.
    struct stat info {};
    ::fstat(fd_, &info);
    std::size_t loaded = 0;
    while (loaded < size_) {
        const ssize_t got = ::pread(fd_, cells_.data() + loaded, size_ - loaded, loaded);
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0) {
            const std::string reason = std::strerror(errno);
            ::close(fd_);
            throw std::runtime_error("cannot read flash file " + file + ": " + reason);
        }
        // At end of file the rest of cells_ keeps its 0xFF, so a short file reads as partly erased
        // flash.
        if (got == 0)
            break;
        loaded += static_cast<std::size_t>(got);
    }
    // A missing, short or long file is brought to the flash size at once, so
    // the file always shows the whole chip.
    if (static_cast<std::size_t>(info.st_size) != size_) {
        // ftruncate alone would pad with zero bytes; writing the whole image afterwards makes
        // those bytes 0xFF and also cuts a long file to size.
        if (::ftruncate(fd_, static_cast<off_t>(size_)) != 0 ||
            !write_all(fd_, cells_.data(), size_, 0)) {
            // errno is saved before close, which may change it.
            const std::string reason = std::strerror(errno);
            ::close(fd_);
            throw std::runtime_error("cannot write flash file " + file + ": " + reason);
        }
    }
}

FlashMemory::~FlashMemory() {
    write_back();
    if (fd_ >= 0)
        ::close(fd_);
}

void FlashMemory::erase(std::uint32_t offset, std::uint32_t length) {
    std::lock_guard lock(mutex_);
    // The sum is done in size_t so offset + length cannot wrap, then clipped to the flash. With
    // size 0x400000, offset 0x3FF000 and length 0x2000, end is 0x400000 and 0x1000 bytes are
    // erased and counted.
    const std::size_t end = std::min<std::size_t>(size_, std::size_t{offset} + length);
    // A zero length or an offset at or past the end erases nothing and adds no wear.
    if (offset >= end)
        return;
    std::fill(cells_.begin() + offset, cells_.begin() + static_cast<std::ptrdiff_t>(end), 0xFF);
    mark_dirty(offset, end);
    wear_.erased_bytes += end - offset;
}

FlashWear FlashMemory::wear() const {
    std::lock_guard lock(mutex_);
    return wear_;
}

bool FlashMemory::program(std::uint32_t offset, const std::uint8_t* data, std::size_t length) {
    std::lock_guard lock(mutex_);
    bool matches = true;
    for (std::size_t i = 0; i < length; ++i) {
        std::uint8_t& cell = cells_[offset + i];
        // AND only clears bits, as NOR programming does: a cell of 0xF0 programmed with 0x0F
        // becomes 0x00 and makes the result false.
        cell &= data[i];
        // The loop goes on after a mismatch, so every byte of the range is still programmed.
        matches = matches && cell == data[i];
    }
    mark_dirty(offset, offset + length);
    wear_.programmed_bytes += length;
    return matches;
}

void FlashMemory::flip_bits(std::uint32_t offset, std::uint8_t mask) {
    std::lock_guard lock(mutex_);
    // XOR can also set bits, unlike program, and this change adds no wear.
    cells_[offset] ^= mask;
    mark_dirty(offset, offset + 1);
}

std::vector<std::uint8_t> FlashMemory::read(std::uint32_t offset, std::size_t length) const {
    std::lock_guard lock(mutex_);
    return {cells_.begin() + offset, cells_.begin() + static_cast<std::ptrdiff_t>(offset + length)};
}

std::vector<std::uint8_t> FlashMemory::snapshot() const {
    std::lock_guard lock(mutex_);
    return cells_;
}

void FlashMemory::write_back() {
    std::lock_guard lock(mutex_);
    // An empty span (begin not below end) means nothing changed since the last write.
    if (fd_ < 0 || dirty_begin_ >= dirty_end_)
        return;
    if (!write_all(fd_, cells_.data() + dirty_begin_, dirty_end_ - dirty_begin_,
                   static_cast<off_t>(dirty_begin_)) &&
        !reported_write_error_) {
        // Only the first failure is printed, so a failing file does not flood stderr.
        reported_write_error_ = true;
        std::cerr << "tolvane-virtual-esp: cannot write flash file " << file_ << ": "
                  << std::strerror(errno) << '\n';
    }
    // The span is emptied whether or not the write succeeded.
    dirty_begin_ = dirty_end_ = 0;
}

void FlashMemory::mark_dirty(std::size_t begin, std::size_t end) {
    // An empty span is replaced by the new range; otherwise the span becomes the smallest range
    // covering both. For example, [0x100, 0x200) plus [0x1000, 0x1010) gives [0x100, 0x1010), and
    // the bytes in between are rewritten too.
    if (dirty_begin_ >= dirty_end_) {
        dirty_begin_ = begin;
        dirty_end_ = end;
    } else {
        dirty_begin_ = std::min(dirty_begin_, begin);
        dirty_end_ = std::max(dirty_end_, end);
    }
}

}  // namespace vchip
