#include "sim/slip.h"

namespace vchip {

namespace {
constexpr std::uint8_t kEnd = 0xC0;
constexpr std::uint8_t kEsc = 0xDB;
constexpr std::uint8_t kEscEnd = 0xDC;
constexpr std::uint8_t kEscEsc = 0xDD;
}  // namespace

Bytes slip_encode(const Bytes& packet) {
    Bytes out;
    out.reserve(packet.size() + packet.size() / 16 + 2);
    out.push_back(kEnd);
    for (std::uint8_t byte : packet) {
        if (byte == kEnd) {
            out.push_back(kEsc);
            out.push_back(kEscEnd);
        } else if (byte == kEsc) {
            out.push_back(kEsc);
            out.push_back(kEscEsc);
        } else {
            out.push_back(byte);
        }
    }
    out.push_back(kEnd);
    return out;
}

std::optional<Bytes> SlipDecoder::feed(std::uint8_t byte) {
    if (!in_frame_) {
        if (byte == kEnd) {
            in_frame_ = true;
            frame_.clear();
        }
        return std::nullopt;
    }
    if (in_escape_) {
        in_escape_ = false;
        if (byte == kEscEnd) {
            frame_.push_back(kEnd);
        } else if (byte == kEscEsc) {
            frame_.push_back(kEsc);
        } else {
            // Broken frame: wait for the next delimiter.
            in_frame_ = (byte == kEnd);
            frame_.clear();
        }
        return std::nullopt;
    }
    if (byte == kEsc) {
        in_escape_ = true;
        return std::nullopt;
    }
    if (byte == kEnd) {
        if (frame_.empty()) {
            // Back-to-back delimiters: this one opens the next frame.
            return std::nullopt;
        }
        Bytes packet;
        packet.swap(frame_);
        // The closing delimiter may also open the next frame; staying in
        // frame costs nothing, since empty frames are skipped.
        return packet;
    }
    frame_.push_back(byte);
    return std::nullopt;
}

void SlipDecoder::reset() {
    in_frame_ = false;
    in_escape_ = false;
    frame_.clear();
}

}  // namespace vchip
