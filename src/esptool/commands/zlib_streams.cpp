/*
 * Wraps zlib so data can be compressed, or its inflated size counted, one slice at a time, with
 * the stream keeping its state between calls. Each class opens its z_stream in the constructor,
 * throwing FatalError if zlib will not start, and closes it in the destructor. A Deflater is fed
 * slices in order, and the final call passes `last` so the stream's trailer is written.
 */
#include "esptool/commands/zlib_streams.h"

#include "esptool/base/errors.h"

namespace esptool {

Deflater::Deflater() {
    if (deflateInit(&stream_, 9) != Z_OK) {
        throw FatalError("Could not start zlib.");
    }
}

Deflater::~Deflater() {
    deflateEnd(&stream_);
}

void Deflater::feed(const QByteArray& input, bool last, QByteArray& output) {
    // zlib does not write through next_in, so casting away const only matches its pointer type.
    stream_.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(input.constData()));
    stream_.avail_in = static_cast<uInt>(input.size());
    unsigned char scratch[64 * 1024];
    int result = Z_OK;
    // Drains through a 64 KiB stack buffer until zlib leaves part of it unused, meaning nothing is
    // pending; with `last` it also keeps going until Z_STREAM_END, so the whole trailer reaches
    // `output`.
    do {
        stream_.next_out = scratch;
        stream_.avail_out = sizeof scratch;
        result = deflate(&stream_, last ? Z_FINISH : Z_NO_FLUSH);
        if (result == Z_STREAM_ERROR) {
            throw FatalError("Could not compress the image (zlib failed).");
        }
        output.append(reinterpret_cast<const char*>(scratch),
                      static_cast<qsizetype>(sizeof scratch - stream_.avail_out));
    } while (stream_.avail_out == 0 || (last && result != Z_STREAM_END));
}

InflateCounter::InflateCounter() {
    if (inflateInit(&stream_) != Z_OK) {
        throw FatalError("Could not start zlib.");
    }
}

InflateCounter::~InflateCounter() {
    inflateEnd(&stream_);
}

std::uint64_t InflateCounter::feed(const QByteArray& slice) {
    stream_.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(slice.constData()));
    stream_.avail_in = static_cast<uInt>(slice.size());
    std::uint64_t produced = 0;
    unsigned char scratch[64 * 1024];
    // Inflated bytes are counted and dropped; a buffer filled to the end may mean more output is
    // waiting, so the loop runs again.
    do {
        stream_.next_out = scratch;
        stream_.avail_out = sizeof scratch;
        int result = inflate(&stream_, Z_NO_FLUSH);
        produced += sizeof scratch - stream_.avail_out;
        // Stops at the end of the stream or on any result other than Z_OK and Z_BUF_ERROR,
        // returning the count so far without raising.
        if (result == Z_STREAM_END || (result != Z_OK && result != Z_BUF_ERROR)) {
            break;
        }
    } while (stream_.avail_out == 0);
    return produced;
}

}  // namespace esptool
