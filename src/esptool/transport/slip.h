#pragma once

#include <QByteArray>
#include <cstddef>
#include <deque>
#include <functional>
#include <string>

namespace esptool {

// One SLIP frame on the wire: C0, the escaped packet, C0.
QByteArray slip_encode(const QByteArray& packet);

// Streaming SLIP decoder. Bytes outside frames (boot log, noise) are kept
// aside instead of failing, so a reader can both survive them and look at
// them; a frame with a bad escape is dropped and remembered.
class SlipDecoder {
  public:
    // A frame the check rejects is treated as noise, and its closing C0 as
    // the start of the next frame: that re-aligns the decoder after a stray
    // C0 in noise swallowed a real frame's opening delimiter.
    void set_frame_check(std::function<bool(const QByteArray&)> check) {
        frame_check_ = std::move(check);
    }
    void feed(const char* data, std::size_t size);

    bool has_frame() const { return !frames_.empty(); }
    QByteArray take_frame();

    // Bytes seen between frames since the last take_noise().
    QByteArray take_noise();
    bool noise_seen() const { return noise_seen_; }
    unsigned char first_noise_byte() const { return first_noise_byte_; }

    bool in_frame() const { return in_frame_; }
    std::size_t partial_size() const { return static_cast<std::size_t>(partial_.size()); }
    // esptool's wording for the last dropped frame, empty when none.
    const std::string& last_error() const { return last_error_; }

    void reset();

  private:
    void add_noise(const char* data, std::size_t size);

    std::function<bool(const QByteArray&)> frame_check_;
    std::deque<QByteArray> frames_;
    QByteArray partial_;
    QByteArray noise_;
    std::string last_error_;
    bool in_frame_ = false;
    bool escaping_ = false;
    bool dropping_ = false;
    bool noise_seen_ = false;
    unsigned char first_noise_byte_ = 0;
};

}  // namespace esptool
