#pragma once

#include <cstdint>
#include <optional>
#include <vector>

namespace vchip {

using Bytes = std::vector<std::uint8_t>;

// C0 <escaped packet> C0, as the ROM sends it.
Bytes slip_encode(const Bytes& packet);

// Streaming decoder for the host side of the line. Bytes outside a frame
// are dropped (a ROM ignores noise between frames); a bad escape discards
// the frame in progress.
class SlipDecoder {
  public:
    // Feeds one byte; returns a complete packet when a frame ends.
    std::optional<Bytes> feed(std::uint8_t byte);
    void reset();
    // The packet so far in an open frame, and whether the next byte
    // completes an escape.
    const Bytes& partial() const { return frame_; }
    bool in_escape() const { return in_escape_; }

  private:
    bool in_frame_ = false;
    bool in_escape_ = false;
    Bytes frame_;
};

}  // namespace vchip
