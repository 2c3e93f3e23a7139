#pragma once

#include <zlib.h>
#include <QByteArray>
#include <cstdint>

namespace esptool {

// zlib at level 9 fed piece by piece, so a large run never sits in memory
// whole, compressed or not.
class Deflater {
  public:
    Deflater();
    ~Deflater();
    Deflater(const Deflater&) = delete;
    Deflater& operator=(const Deflater&) = delete;

    // Appends what `input` compresses to; `last` ends the stream.
    void feed(const QByteArray& input, bool last, QByteArray& output);

  private:
    z_stream stream_{};
};

// Counts what each compressed slice inflates to, for progress addresses
// and per-block time limits, the way esptool does.
class InflateCounter {
  public:
    InflateCounter();
    ~InflateCounter();
    InflateCounter(const InflateCounter&) = delete;
    InflateCounter& operator=(const InflateCounter&) = delete;

    std::uint64_t feed(const QByteArray& slice);

  private:
    z_stream stream_{};
};

}  // namespace esptool
