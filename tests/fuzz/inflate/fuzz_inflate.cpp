// The stubs' inflater on any bytes at all: never a read or write outside
// its input and window (the sanitizers watch), never an endless loop, and
// the same verdict and bytes as zlib. The first two bytes choose the input
// and output piece sizes, the rest is the stream.

#include <zlib.h>

#include <QByteArray>
#include <cstddef>
#include <cstdint>
#include <memory>

#include "fuzz/fuzz_check.h"
#include "fuzz/fuzz_input.h"

extern "C" {
#include "stub/common/inflate.h"
}

namespace {

// Output beyond this is not compared, nor how the stream ends once it is
// reached: a few bytes can stand for megabytes.
constexpr qsizetype output_limit = 256 * 1024;

enum class Verdict { done, failed, unfinished };

struct Result {
    Verdict verdict = Verdict::unfinished;
    QByteArray output;
};

Result ours(const QByteArray& stream, std::size_t input_piece, std::uint32_t output_piece) {
    auto window = std::make_unique<std::uint8_t[]>(INFLATE_WINDOW_SIZE);
    std::uint32_t offset = 0;
    Result result;
    inflate_start();
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(stream.constData());
    std::size_t at = 0;
    const std::size_t size = static_cast<std::size_t>(stream.size());
    int idle_calls = 0;
    while (result.output.size() < output_limit) {
        std::uint32_t left = static_cast<std::uint32_t>(std::min(input_piece, size - at));
        std::uint32_t room = std::min(output_piece, INFLATE_WINDOW_SIZE - offset);
        room = std::min(room, static_cast<std::uint32_t>(output_limit - result.output.size()));
        std::uint32_t used = left;
        std::uint32_t made = room;
        const inflate_result step = inflate_step(bytes + at, &used, window.get(), offset, &made);
        FUZZ_CHECK(used <= left && made <= room);
        result.output.append(reinterpret_cast<const char*>(window.get()) + offset, made);
        offset = (offset + made) & (INFLATE_WINDOW_SIZE - 1);
        at += used;
        if (step == INFLATE_DONE) {
            result.verdict = Verdict::done;
            break;
        }
        if (step == INFLATE_FAILED) {
            result.verdict = Verdict::failed;
            break;
        }
        FUZZ_CHECK(step == INFLATE_HAS_OUTPUT || used == left);
        if (step == INFLATE_NEEDS_INPUT && at == size)
            break;
        idle_calls = used || made ? 0 : idle_calls + 1;
        FUZZ_CHECK(idle_calls < 3);
    }
    return result;
}

Result zlib(const QByteArray& stream) {
    z_stream z{};
    inflateInit(&z);
    Result result;
    result.output.resize(output_limit);
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(stream.constData()));
    z.avail_in = static_cast<uInt>(stream.size());
    z.next_out = reinterpret_cast<Bytef*>(result.output.data());
    z.avail_out = static_cast<uInt>(output_limit);
    const int status = inflate(&z, Z_NO_FLUSH);
    result.output.truncate(static_cast<qsizetype>(z.total_out));
    inflateEnd(&z);
    result.verdict = status == Z_STREAM_END                            ? Verdict::done
                     : status == Z_DATA_ERROR || status == Z_NEED_DICT ? Verdict::failed
                                                                       : Verdict::unfinished;
    return result;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    FuzzInput input(data, size);
    static const std::size_t input_pieces[] = {1, 2, 3, 7, 64, 1000, 16384, 1 << 30};
    static const std::uint32_t output_pieces[] = {1, 2, 5, 64, 258, 4096, INFLATE_WINDOW_SIZE};
    const std::size_t input_piece = input_pieces[input.pick(std::size(input_pieces))];
    const std::uint32_t output_piece = output_pieces[input.pick(std::size(output_pieces))];
    const QByteArray stream = input.rest();

    const Result mine = ours(stream, input_piece, output_piece);
    const Result theirs = zlib(stream);
    fuzz_failure_context = "ours " + std::to_string(static_cast<int>(mine.verdict)) + " with " +
                           std::to_string(mine.output.size()) + " bytes, zlib's " +
                           std::to_string(static_cast<int>(theirs.verdict)) + " with " +
                           std::to_string(theirs.output.size());
    // The same bytes up to where either stopped or the limit; the stream ends
    // for both or for neither. (Where zlib has seen a fault only a few bytes
    // later, or the other way round, one may still wait for input.)
    FUZZ_CHECK(mine.output == theirs.output);
    FUZZ_CHECK(mine.output.size() == output_limit ||
               (mine.verdict == Verdict::done) == (theirs.verdict == Verdict::done));
    return 0;
}
