/*
 * Frames packets for the wire and splits an incoming byte stream back into packets. slip_encode
 * wraps one packet in delimiters and escapes any delimiter or escape byte inside it.
 * SlipDecoder::feed moves byte by byte through the states held in in_frame_, escaping_ and
 * dropping_. It queues finished frames in frames_ and passes bytes outside frames, and frames the
 * check rejects, to add_noise. Callers poll has_frame()/take_frame() and take_noise() between
 * feeds, and reset() puts every field back to its starting value.
 */
#include "esptool/transport/slip.h"

#include "esptool/base/text_format.h"

#include <algorithm>

namespace esptool {

namespace {
constexpr char frame_end = '\xC0';
constexpr char escape = '\xDB';
constexpr char escaped_end = '\xDC';
constexpr char escaped_escape = '\xDD';
// Cap on noise_ between take_noise() calls; bytes past it are dropped, but noise_seen_ and
// first_noise_byte_ still record that noise arrived.
constexpr qsizetype noise_kept = 64 * 1024;
}  // namespace

QByteArray slip_encode(const QByteArray& packet) {
    QByteArray frame;
    // Leaves room for the two delimiters and a few escapes; escaping can double a byte, so this is
    // a starting size, not a bound.
    frame.reserve(packet.size() + packet.size() / 64 + 8);
    frame.append(frame_end);
    for (char byte : packet) {
        if (byte == frame_end) {
            frame.append(escape).append(escaped_end);
        } else if (byte == escape) {
            frame.append(escape).append(escaped_escape);
        } else {
            frame.append(byte);
        }
    }
    frame.append(frame_end);
    return frame;
}

void SlipDecoder::feed(const char* data, std::size_t size) {
    for (std::size_t i = 0; i < size; ++i) {
        const char byte = data[i];
        if (!in_frame_) {
            if (byte == frame_end) {
                in_frame_ = true;
                partial_.clear();
                escaping_ = false;
                dropping_ = false;
            } else {
                add_noise(&byte, 1);
            }
            continue;
        }
        if (byte == frame_end) {
            if (partial_.isEmpty() && !dropping_) {
                // Back-to-back delimiters: this C0 opens the next frame.
                continue;
            }
            // A dropped frame skips the check; what goes to noise is the unescaped content, not
            // the raw wire bytes.
            if (!dropping_ && frame_check_ && !frame_check_(partial_)) {
                add_noise(partial_.constData(), static_cast<std::size_t>(partial_.size()));
                partial_.clear();
                escaping_ = false;
                continue;
            }
            if (!dropping_) {
                frames_.push_back(partial_);
            }
            // A dropped frame also ends here without being queued; last_error_ keeps its text
            // until reset(), even after later good frames.
            partial_.clear();
            in_frame_ = false;
            escaping_ = false;
            dropping_ = false;
            continue;
        }
        if (dropping_) {
            continue;
        }
        if (escaping_) {
            escaping_ = false;
            if (byte == escaped_end) {
                partial_.append(frame_end);
            } else if (byte == escaped_escape) {
                partial_.append(escape);
            } else {
                // An escape followed by a delimiter never gets here, because the delimiter branch
                // above ends the frame first; any other byte drops the rest of the frame up to its
                // closing delimiter.
                last_error_ =
                    format("Invalid SLIP escape (0xdb, 0x%02x)", static_cast<unsigned char>(byte));
                dropping_ = true;
            }
        } else if (byte == escape) {
            escaping_ = true;
        } else {
            partial_.append(byte);
        }
    }
}

void SlipDecoder::add_noise(const char* data, std::size_t size) {
    if (size == 0) {
        return;
    }
    if (!noise_seen_) {
        first_noise_byte_ = static_cast<unsigned char>(data[0]);
        noise_seen_ = true;
    }
    // Never negative, because every append is capped so that noise_ holds at most noise_kept
    // bytes.
    const auto room = noise_kept - noise_.size();
    noise_.append(data, std::min<qsizetype>(room, static_cast<qsizetype>(size)));
}

QByteArray SlipDecoder::take_frame() {
    QByteArray frame = std::move(frames_.front());
    frames_.pop_front();
    return frame;
}

QByteArray SlipDecoder::take_noise() {
    QByteArray noise = std::move(noise_);
    // Empties noise_ for the next interval; noise_seen_ and first_noise_byte_ are left alone, so
    // they cover all noise since reset().
    noise_.clear();
    return noise;
}

void SlipDecoder::reset() {
    frames_.clear();
    partial_.clear();
    noise_.clear();
    last_error_.clear();
    in_frame_ = false;
    escaping_ = false;
    dropping_ = false;
    noise_seen_ = false;
    first_noise_byte_ = 0;
}

}  // namespace esptool
