// Bytes from the serial line into frames and replies: the SLIP decoder and
// the response parser. The line's bytes are the input, split into reads at
// places the input chooses.

#include <QByteArray>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "esptool/transport/packet.h"
#include "esptool/transport/slip.h"
#include "fuzz/fuzz_check.h"
#include "fuzz/fuzz_input.h"

namespace {

struct Decoded {
    std::vector<QByteArray> frames;
    QByteArray noise;
};

// As the loader reads: frames that cannot be replies count as noise.
esptool::SlipDecoder reply_decoder() {
    esptool::SlipDecoder decoder;
    decoder.set_frame_check(
        [](const QByteArray& frame) { return frame.size() >= 8 && frame.at(0) == 1; });
    return decoder;
}

void drain(esptool::SlipDecoder& decoder, Decoded& decoded) {
    while (decoder.has_frame()) {
        decoded.frames.push_back(decoder.take_frame());
    }
    decoded.noise.append(decoder.take_noise());
}

Decoded decode_in_reads(const QByteArray& line, const std::vector<std::size_t>& read_sizes) {
    esptool::SlipDecoder decoder = reply_decoder();
    Decoded decoded;
    std::size_t at = 0;
    for (std::size_t size : read_sizes) {
        size = std::min(size, static_cast<std::size_t>(line.size()) - at);
        decoder.feed(line.constData() + at, size);
        at += size;
        drain(decoder, decoded);
    }
    decoder.feed(line.constData() + at, static_cast<std::size_t>(line.size()) - at);
    drain(decoder, decoded);
    return decoded;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    FuzzInput input(data, size);
    std::vector<std::size_t> read_sizes(input.byte() % 8);
    for (std::size_t& read_size : read_sizes) {
        read_size = input.byte();
    }
    const QByteArray line = input.rest();

    const Decoded whole = decode_in_reads(line, {});
    const Decoded pieces = decode_in_reads(line, read_sizes);
    // Where the reads end does not change what is decoded.
    FUZZ_CHECK(whole.frames == pieces.frames);
    // (Noise is kept up to a limit between takes: compare it while under that.)
    FUZZ_CHECK(line.size() > 60000 || whole.noise == pieces.noise);

    for (const QByteArray& frame : whole.frames) {
        const std::optional<esptool::Response> response = esptool::parse_response(frame);
        FUZZ_CHECK(response.has_value());
        FUZZ_CHECK(response->op == static_cast<std::uint8_t>(frame.at(1)));
        FUZZ_CHECK(response->value == esptool::word_at(frame, 4));
        FUZZ_CHECK(response->data == frame.mid(8));

        // A frame sent again comes out whole, and alone.
        esptool::SlipDecoder again = reply_decoder();
        const QByteArray encoded = esptool::slip_encode(frame);
        again.feed(encoded.constData(), static_cast<std::size_t>(encoded.size()));
        FUZZ_CHECK(again.has_frame());
        FUZZ_CHECK(again.take_frame() == frame);
        FUZZ_CHECK(!again.has_frame());
        FUZZ_CHECK(!again.in_frame());
    }
    // Any bytes at all parse or are refused, without reading past them.
    esptool::parse_response(line);
    esptool::looks_like_response(line);
    return 0;
}
