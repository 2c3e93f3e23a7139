#pragma once

#include <QByteArray>
#include <cstdint>

namespace esptool {

// The bytes of one image file, read piece by piece so that a large image
// never has to sit in memory whole.
class ImageSource {
  public:
    virtual ~ImageSource() = default;
    virtual std::uint64_t size() const = 0;
    // [offset, offset + length), which must lie within size().
    virtual QByteArray read(std::uint64_t offset, std::uint64_t length) const = 0;
};

// An image already in memory (one read from a pipe, or a test's).
class MemoryImageSource : public ImageSource {
  public:
    explicit MemoryImageSource(QByteArray data) : data_(std::move(data)) {}
    std::uint64_t size() const override { return static_cast<std::uint64_t>(data_.size()); }
    QByteArray read(std::uint64_t offset, std::uint64_t length) const override {
        return data_.mid(static_cast<qsizetype>(offset), static_cast<qsizetype>(length));
    }

  private:
    QByteArray data_;
};

}  // namespace esptool
