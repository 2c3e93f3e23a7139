#pragma once

#include <QByteArray>
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>

// Takes choices and bytes off the front of a fuzzer's input; past the end
// everything reads as zero or empty, so every input is a valid one.
class FuzzInput {
  public:
    FuzzInput(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}

    bool empty() const { return size_ == 0; }
    std::size_t remaining() const { return size_; }

    std::uint8_t byte() {
        if (size_ == 0) {
            return 0;
        }
        --size_;
        return *data_++;
    }
    std::uint16_t u16() { return static_cast<std::uint16_t>(byte() | byte() << 8); }
    std::uint32_t u32() { return u16() | static_cast<std::uint32_t>(u16()) << 16; }
    bool flag() { return (byte() & 1) != 0; }
    // One of `count` choices.
    std::size_t pick(std::size_t count) { return count == 0 ? 0 : byte() % count; }

    QByteArray bytes(std::size_t count) {
        count = std::min(count, size_);
        QByteArray taken(reinterpret_cast<const char*>(data_), static_cast<qsizetype>(count));
        data_ += count;
        size_ -= count;
        return taken;
    }
    // A length byte, then that many bytes.
    QByteArray short_bytes() { return bytes(byte()); }
    std::string short_text() { return short_bytes().toStdString(); }
    QByteArray rest() { return bytes(size_); }

  private:
    const std::uint8_t* data_;
    std::size_t size_;
};
