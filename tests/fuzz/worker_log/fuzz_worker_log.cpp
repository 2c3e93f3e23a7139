// The window's reading of the worker log: whatever the log holds and however
// it arrives in pieces, the progress bar stays within 0 to 100 and never goes
// back, and a detected chip is always one the chip list offers.

#include <QByteArray>
#include <QString>
#include <cstddef>
#include <cstdint>

#include "fuzz/fuzz_check.h"
#include "fuzz/fuzz_input.h"
#include "tool/esptool_words.h"
#include "tool/output_reading.h"
#include "tool/utf8_stream_decoder.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    FuzzInput input(data, size);
    Utf8StreamDecoder decoder;
    QString log;
    int progress = 0;
    const auto consume = [&](const QString& text) {
        const int next = progress_after(progress, text);
        FUZZ_CHECK(next >= progress && next <= 100);
        progress = next;
        log.append(text);
    };
    while (!input.empty()) {
        // The window reads whatever the worker had written at each poll.
        consume(decoder.decode(input.bytes(1 + input.byte())));
    }
    consume(decoder.finish());
    const ChipDetection detection = read_chip_detection(log);
    if (!detection.chip.isEmpty()) {
        FUZZ_CHECK(CHIPS.contains(detection.chip));
        FUZZ_CHECK(CHIPMAP.value(detection.reported) == detection.chip);
    }
    FUZZ_CHECK(detection.chip.isEmpty() || !detection.reported.isEmpty());
    return 0;
}
