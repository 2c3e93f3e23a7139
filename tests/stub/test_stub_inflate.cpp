// The stubs' own inflater, built for the host, against zlib on the same
// streams: zlib's own (stored, fixed and dynamic blocks), hand-made ones for
// what zlib never writes (a copy from exactly 32 KiB back, one-bit codes) and
// malformed ones, fed and drained in pieces of every size the stub may see.

#include <zlib.h>

#include <QList>
#include <QRandomGenerator>
#include <QTest>
#include <memory>

extern "C" {
#include "stub/common/inflate.h"
}

namespace {

// The outcome of one inflate_in_pieces run: the last result, every byte produced, and how much
// input was consumed. A non-empty broken_contract ends the run early and fails the test.
struct Inflated {
    inflate_result result = INFLATE_NEEDS_INPUT;
    QByteArray output;
    qsizetype consumed = 0;
    QString broken_contract;  // empty while every call kept to inflate.h
};

// Drives the inflater as the stub does: each piece of input until it is used
// up, the output into a wrapping 32 KiB window, at most `output_piece` bytes a
// call. The window is a heap block of exactly its size, so the sanitizer
// build sees any write or read past it.
Inflated inflate_in_pieces(const QByteArray& stream, const QList<qsizetype>& piece_sizes,
                           uint32_t output_piece) {
    auto window = std::make_unique<uint8_t[]>(INFLATE_WINDOW_SIZE);
    // The position in the window where the next call writes; output is copied out from there.
    uint32_t offset = 0;
    Inflated inflated;
    // inflate_step takes no state argument, so the inflater keeps its state internally; starting
    // it here gives every run a fresh stream.
    inflate_start();
    qsizetype at = 0;
    qsizetype piece_index = 0;
    while (true) {
        // With no sizes given, the whole stream is one piece. Otherwise the sizes cycle:
        // odd_pieces yields 1, 7, 2, 300, 5, 4093, 1, 7 and so on.
        const qsizetype piece =
            piece_sizes.isEmpty() ? stream.size() : piece_sizes[piece_index++ % piece_sizes.size()];
        // Each piece is clamped to what remains, so it can be 0. The inner loop still calls
        // inflate_step then, which lets pending output drain with no new input.
        uint32_t left = static_cast<uint32_t>(qMin(piece, stream.size() - at));
        int idle_calls = 0;
        while (true) {
            // used and made are in-out: on entry they hold the input available and the room given,
            // and on return they hold what was consumed and what was written.
            uint32_t used = left;
            // Room stops at the window's end, so a single call never writes past the buffer. For
            // example, offset 32765 with output_piece 7 gives room 3.
            const uint32_t room = qMin(output_piece, INFLATE_WINDOW_SIZE - offset);
            uint32_t made = room;
            inflated.result =
                inflate_step(reinterpret_cast<const uint8_t*>(stream.constData()) + at, &used,
                             window.get(), offset, &made);
            if (used > left || made > room) {
                inflated.broken_contract = QStringLiteral("used %1 of %2, made %3 in %4")
                                               .arg(used)
                                               .arg(left)
                                               .arg(made)
                                               .arg(room);
                return inflated;
            }
            // The new bytes are copied out at once, because later calls overwrite them when the
            // window wraps.
            inflated.output.append(reinterpret_cast<const char*>(window.get()) + offset, made);
            // The mask needs the window size to be a power of two. For example, 32765 + 3 = 32768
            // wraps to 0.
            offset = (offset + made) & (INFLATE_WINDOW_SIZE - 1);
            at += used;
            left -= used;
            inflated.consumed = at;
            // A finished or failed stream ends the run, and consumed then shows how far into the
            // input the inflater stopped.
            if (inflated.result == INFLATE_DONE || inflated.result == INFLATE_FAILED)
                return inflated;
            // Asking for more input is allowed only once the current piece has been used up.
            if (inflated.result == INFLATE_NEEDS_INPUT && left > 0) {
                inflated.broken_contract = QStringLiteral("asked for input with %1 left").arg(left);
                return inflated;
            }
            if (inflated.result == INFLATE_NEEDS_INPUT)
                break;
            // Calls that neither consume nor produce are counted, and the third in a row counts as
            // a stall. Any progress resets the count.
            if (used || made)
                idle_calls = 0;
            else if (++idle_calls > 2)
                inflated.broken_contract = QStringLiteral("no progress with output room");
            // The largest expected output here is 1 MiB, so 64 MiB can only mean a runaway
            // inflater.
            if (inflated.output.size() > 64 * 1024 * 1024)
                inflated.broken_contract = QStringLiteral("output without end");
            if (!inflated.broken_contract.isEmpty())
                return inflated;
        }
        // All input has been handed over and the inflater still wants more, so the run ends with
        // INFLATE_NEEDS_INPUT, the cut-stream case.
        if (at == stream.size())
            return inflated;
    }
}

// zlib's verdict on a whole stream: its output, and whether it ended well.
struct ZlibResult {
    // zlib's last inflate return: Z_STREAM_END means the stream was complete and its Adler-32
    // matched.
    int status = Z_OK;
    QByteArray output;
};

// Repeats inflate into a 64 KiB buffer while zlib returns Z_OK. It stops on the stream's end or on
// any error or no-progress status, keeping that status.
ZlibResult zlib_inflate(const QByteArray& stream) {
    z_stream z{};
    inflateInit(&z);
    ZlibResult result;
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(stream.constData()));
    z.avail_in = static_cast<uInt>(stream.size());
    char buffer[65536];
    do {
        z.next_out = reinterpret_cast<Bytef*>(buffer);
        z.avail_out = sizeof buffer;
        result.status = inflate(&z, Z_NO_FLUSH);
        result.output.append(buffer, static_cast<qsizetype>(sizeof buffer - z.avail_out));
    } while (result.status == Z_OK);
    inflateEnd(&z);
    return result;
}

QByteArray zlib_deflate(const QByteArray& data, int level, int strategy) {
    z_stream z{};
    // windowBits 15 produces a zlib header and Adler-32 trailer with a 32 KiB window. Level and
    // strategy vary by row.
    deflateInit2(&z, level, Z_DEFLATED, 15, 8, strategy);
    // deflateBound sizes the buffer so that the single Z_FINISH call completes the stream.
    QByteArray stream(static_cast<qsizetype>(deflateBound(&z, static_cast<uLong>(data.size()))),
                      '\0');
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.constData()));
    z.avail_in = static_cast<uInt>(data.size());
    z.next_out = reinterpret_cast<Bytef*>(stream.data());
    z.avail_out = static_cast<uInt>(stream.size());
    deflate(&z, Z_FINISH);
    stream.truncate(static_cast<qsizetype>(z.total_out));
    deflateEnd(&z);
    return stream;
}

// Seeded, so each size and seed pair always gives the same bytes.
QByteArray random_bytes(qsizetype size, quint32 seed) {
    QRandomGenerator random(seed);
    QByteArray bytes(size, '\0');
    for (char& byte : bytes)
        byte = static_cast<char>(random.bounded(256));
    return bytes;
}

// Firmware-like: runs of text, repeats near and far, random stretches.
QByteArray mixed_bytes(qsizetype size, quint32 seed) {
    QRandomGenerator random(seed);
    QByteArray bytes;
    while (bytes.size() < size) {
        switch (random.bounded(4)) {
            case 0:
                bytes += "esp_image: segment 0x%08x loaded, checksum ok\n";
                break;
            case 1:
                bytes += random_bytes(random.bounded(1, 400), random.generate());
                break;
            case 2:
                bytes += QByteArray(random.bounded(1, 600), static_cast<char>(random.bounded(256)));
                break;
            default:
                if (!bytes.isEmpty()) {
                    const qsizetype from = random.bounded(bytes.size());
                    bytes += bytes.mid(from, random.bounded(1, 300));
                }
        }
    }
    bytes.truncate(size);
    return bytes;
}

// Bits into bytes as deflate packs them: values lowest bit first, Huffman
// codes highest bit first.
class BitWriter {
  public:
    // Field values and extra bits go out lowest bit first, while Huffman codes go out highest bit
    // first, as RFC 1951 packs them.
    void bits(uint32_t value, int count) {
        for (int i = 0; i < count; ++i)
            bit((value >> i) & 1u);
    }
    void code(uint32_t code, int length) {
        for (int i = length - 1; i >= 0; --i)
            bit((code >> i) & 1u);
    }
    QByteArray bytes() const { return bytes_; }

  private:
    // A new zero byte starts whenever used_ wraps to 0, and each bit is ORed in at position used_.
    // Bits left unwritten at the end stay zero as padding.
    void bit(uint32_t value) {
        if (used_ == 0)
            bytes_.append('\0');
        bytes_[bytes_.size() - 1] = static_cast<char>(bytes_.back() | value << used_);
        used_ = (used_ + 1) & 7;
    }
    QByteArray bytes_;
    int used_ = 0;
};

// A deflate body in a zlib stream, with the Adler-32 of `data`.
QByteArray zlib_wrap(const QByteArray& body, const QByteArray& data) {
    // adler32 called with a null buffer returns the starting value, which is then run over `data`.
    const uLong adler =
        adler32(adler32(0, nullptr, 0), reinterpret_cast<const Bytef*>(data.constData()),
                static_cast<uInt>(data.size()));
    // 0x7801 is 30721, which is 31 × 991, so the header check passes. It means method 8, a 32 KiB
    // window and no preset dictionary.
    QByteArray stream("\x78\x01", 2);
    stream += body;
    // The Adler-32 trailer is stored most significant byte first.
    for (int shift = 24; shift >= 0; shift -= 8)
        stream.append(static_cast<char>(adler >> shift));
    return stream;
}

// Fixed code: literals 0-143 take 8-bit codes starting at 0x30, and 144-255 take 9-bit codes
// starting at 0x190. For example, 'a' (97) becomes 0x91 in 8 bits.
void fixed_literal(BitWriter& out, uint8_t value) {
    if (value < 144)
        out.code(0x30u + value, 8);
    else
        out.code(0x190u + value - 144u, 9);
}

// A length/literal symbol from 256 up, in the fixed code.
void fixed_symbol(BitWriter& out, uint32_t symbol) {
    // Symbols 256-279 take 7-bit codes 0-23, and 280-287 take 8-bit codes from 0xC0. So 256 is
    // seven zero bits, and 285 is 0xC5.
    if (symbol < 280)
        out.code(symbol - 256, 7);
    else
        out.code(0xC0u + symbol - 280u, 8);
}

// Code-length code used by the dynamic blocks below: lengths 0-12 and the
// repeats 16, 17, 18, all 4 bits (a complete code of 16 symbols).
constexpr int code_length_order[19] = {16, 17, 18, 0, 8,  7, 9,  6, 10, 5,
                                       11, 4,  12, 3, 13, 2, 14, 1, 15};

// With 16 symbols all of length 4, canonical codes follow symbol order. Symbols 0-12 therefore get
// codes 0-12, and 16, 17, 18 get 13, 14, 15; symbols 13-15 have no code.
uint32_t code_length_code(int symbol) {
    return symbol <= 12 ? static_cast<uint32_t>(symbol) : static_cast<uint32_t>(symbol - 3);
}

// A dynamic block's header; `lengths` are its literal/length then distance
// code lengths, sent one by one, with `extra` (symbol, extra bits) written
// after them as they are (for malformed repeats).
void dynamic_header(BitWriter& out, bool last, int literal_count, int distance_count,
                    const QList<int>& lengths, const QList<std::pair<int, int>>& extra = {}) {
    // The final-block flag, then block type 2, which means dynamic Huffman codes.
    out.bits(last ? 1 : 0, 1);
    out.bits(2, 2);
    // HLIT and HDIST hold the counts minus 257 and minus 1.
    out.bits(static_cast<uint32_t>(literal_count - 257), 5);
    out.bits(static_cast<uint32_t>(distance_count - 1), 5);
    // 18 code-length lengths are sent in code_length_order. The 19th, for symbol 15, is left out
    // and so has length 0.
    out.bits(18 - 4, 4);
    for (int i = 0; i < 18; ++i) {
        const int symbol = code_length_order[i];
        // 0-12 and 16-18 are 16 codes of 4 bits: 16 × 1/16 fills the code space exactly. Symbols
        // 13 and 14 get 0.
        out.bits(symbol <= 12 || symbol >= 16 ? 4 : 0, 3);
    }
    for (int length : lengths)
        out.code(code_length_code(length), 4);
    for (const auto& [symbol, value] : extra) {
        out.code(code_length_code(symbol), 4);
        // Repeat symbols 16, 17 and 18 take 2, 3 and 7 extra bits.
        out.bits(static_cast<uint32_t>(value), symbol == 16 ? 2 : symbol == 17 ? 3 : 7);
    }
}

// Literal/length lengths with 'A' and end-of-block of one bit each.
QList<int> one_bit_literals() {
    // The 257 entries are literals 0-255 and end-of-block. Canonically, 'A' (65) gets code 0 and
    // 256 gets code 1.
    QList<int> lengths(257, 0);
    lengths['A'] = 1;
    lengths[256] = 1;
    return lengths;
}

// Deflate body: 32 KiB of literals in one fixed block, then in the next one
// copies from exactly 32 KiB back (the farthest a distance reaches, farther
// than zlib's compressor ever looks) and a literal.
QByteArray farthest_copy_body(const QByteArray& first_block) {
    BitWriter out;
    // A non-final fixed block holds the 32 KiB of literals.
    out.bits(0, 1);
    out.bits(1, 2);
    for (char byte : first_block)
        fixed_literal(out, static_cast<uint8_t>(byte));
    fixed_symbol(out, 256);
    // The final block is also fixed.
    out.bits(1, 1);
    out.bits(1, 2);
    fixed_symbol(out, 285);  // length 258
    out.code(29, 5);         // distance 24577 + 13 bits
    // Extra 8191 makes the distance 24577 + 8191 = 32768, which lands on byte 0 of first_block, so
    // the copy reproduces its first 258 bytes.
    out.bits(8191, 13);
    fixed_symbol(out, 257);  // length 3
    // The output is now 32768 + 258 bytes long, so 32768 back lands on byte 258, hence
    // first_block.mid(258, 3) in the expected data.
    out.code(29, 5);
    out.bits(8191, 13);
    fixed_literal(out, 'z');
    fixed_symbol(out, 256);
    return out.bytes();
}

// A fixed block: 'a', then the given symbol and distance bits (a copy).
QByteArray fixed_copy_body(uint32_t length_symbol, uint32_t distance_code, uint32_t distance_extra,
                           int distance_extra_bits, bool literal_first) {
    // A single final fixed block. With literal_first false the copy is the very first symbol, with
    // nothing yet output.
    BitWriter out;
    out.bits(1, 1);
    out.bits(1, 2);
    if (literal_first)
        fixed_literal(out, 'a');
    fixed_symbol(out, length_symbol);
    out.code(distance_code, 5);
    out.bits(distance_extra, distance_extra_bits);
    fixed_symbol(out, 256);
    return out.bytes();
}

// Chooses FCHECK so that (CMF × 256 + FLG) is a multiple of 31. For example, 0x7900 is 30976,
// which leaves 7, so check is 24 and 0x7918 is 31000. flags must leave the low 5 bits clear.
QByteArray header_with_check(int method, int flags) {
    int check = 31 - ((method << 8 | flags) % 31);
    if (check == 31)
        check = 0;
    return QByteArray(1, static_cast<char>(method)) +
           QByteArray(1, static_cast<char>(flags | check));
}

// Piece sizes cycled through the input: the engine's blocks, odd sizes, bytes.
const QList<qsizetype> engine_blocks = {16384};
const QList<qsizetype> odd_pieces = {1, 7, 2, 300, 5, 4093};
// Paired with one output byte a call, this makes the inflater stop and resume after every byte.
const QList<qsizetype> single_bytes = {1};

}  // namespace

// Registers the list type so it can serve as a QTest data column.
Q_DECLARE_METATYPE(QList<qsizetype>)

class TestStubInflate : public QObject {
    Q_OBJECT

  private slots:
    void inflates_as_zlib_does_data() {
        QTest::addColumn<QByteArray>("stream");
        QTest::addColumn<QByteArray>("data");
        QTest::addColumn<QList<qsizetype>>("pieces");
        QTest::addColumn<uint>("output_piece");

        // At 200000 bytes, mixed data reaches far beyond the 32 KiB window.
        const QByteArray text = mixed_bytes(200000, 1);
        const QByteArray random = random_bytes(150000, 2);
        struct Stream {
            const char* name;
            QByteArray data;
            int level;
            int strategy;
        };
        const QList<Stream> streams = {
            {"empty", {}, 6, Z_DEFAULT_STRATEGY},
            {"stored blocks", random, 0, Z_DEFAULT_STRATEGY},
            {"fixed blocks", text, 6, Z_FIXED},
            {"dynamic blocks, level 1", text, 1, Z_DEFAULT_STRATEGY},
            {"dynamic blocks, level 9", text, 9, Z_DEFAULT_STRATEGY},
            {"literals only", text, 6, Z_HUFFMAN_ONLY},
            {"runs (distance 1)", text, 6, Z_RLE},
            {"incompressible, level 9", random, 9, Z_DEFAULT_STRATEGY},
        };
        for (const Stream& stream : streams) {
            const QByteArray compressed = zlib_deflate(stream.data, stream.level, stream.strategy);
            QTest::addRow("%s, whole", stream.name)
                << compressed << stream.data << QList<qsizetype>{} << uint(INFLATE_WINDOW_SIZE);
            QTest::addRow("%s, 16 KiB blocks", stream.name)
                << compressed << stream.data << engine_blocks << uint(INFLATE_WINDOW_SIZE);
            // 7 does not divide 32768, so calls often get cut short at the window's end and the
            // wrap is exercised.
            QTest::addRow("%s, odd pieces, output 7 bytes a call", stream.name)
                << compressed << stream.data << odd_pieces << 7u;
        }

        // An image as the engine sends it: half random, half erased flash.
        const QByteArray image = random_bytes(512 * 1024, 3) + QByteArray(512 * 1024, '\xff');
        QTest::newRow("1 MiB image in 16 KiB blocks")
            << zlib_deflate(image, 9, Z_DEFAULT_STRATEGY) << image << engine_blocks
            << uint(INFLATE_WINDOW_SIZE);

        const QByteArray small = mixed_bytes(3000, 4);
        QTest::newRow("dynamic block, a byte at a time, output a byte at a time")
            << zlib_deflate(small, 9, Z_DEFAULT_STRATEGY) << small << single_bytes << 1u;
        QTest::newRow("stored block, a byte at a time")
            << zlib_deflate(small, 0, Z_DEFAULT_STRATEGY) << small << single_bytes << 1u;

        // Exactly one window long, so the farthest copy reaches its first byte.
        const QByteArray first_block = random_bytes(INFLATE_WINDOW_SIZE, 5);
        const QByteArray farthest =
            first_block + first_block.left(258) + first_block.mid(258, 3) + "z";
        const QByteArray farthest_stream = zlib_wrap(farthest_copy_body(first_block), farthest);
        QTest::newRow("copy from 32 KiB back, in the next block")
            << farthest_stream << farthest << QList<qsizetype>{} << uint(INFLATE_WINDOW_SIZE);
        QTest::newRow("copy from 32 KiB back, output in 1000-byte pieces")
            << farthest_stream << farthest << odd_pieces << 1000u;

        BitWriter one_bit_codes;
        // 257 literal/length lengths plus one distance length of 1. A single one-bit distance code
        // is the one incomplete code RFC 1951 allows.
        dynamic_header(one_bit_codes, true, 257, 1, one_bit_literals() + QList<int>{1});
        // Codes 0, 0, 1 decode as 'A', 'A', end-of-block; no copy is made.
        one_bit_codes.code(0, 1);
        one_bit_codes.code(0, 1);
        one_bit_codes.code(1, 1);
        QTest::newRow("one-bit codes, a single distance code")
            << zlib_wrap(one_bit_codes.bytes(), "AA") << QByteArray("AA") << single_bytes << 1u;
        BitWriter no_distances;
        // A distance length of 0 means no distance codes at all, which is valid as long as no copy
        // follows.
        dynamic_header(no_distances, true, 257, 1, one_bit_literals() + QList<int>{0});
        no_distances.code(0, 1);
        no_distances.code(1, 1);
        QTest::newRow("no distance codes at all")
            << zlib_wrap(no_distances.bytes(), "A") << QByteArray("A") << single_bytes << 1u;
    }

    void inflates_as_zlib_does() {
        QFETCH(QByteArray, stream);
        QFETCH(QByteArray, data);
        QFETCH(QList<qsizetype>, pieces);
        QFETCH(uint, output_piece);
        // The stream is what it should be: zlib reads `data` from it.
        const ZlibResult zlib = zlib_inflate(stream);
        // zlib must accept the stream first, so any failure below points at the stub's inflater
        // rather than at the test stream.
        QCOMPARE(zlib.status, Z_STREAM_END);
        QVERIFY(zlib.output == data);

        const Inflated inflated = inflate_in_pieces(stream, pieces, output_piece);
        QCOMPARE(inflated.broken_contract, QString());
        QCOMPARE(inflated.result, INFLATE_DONE);
        QCOMPARE(inflated.output.size(), data.size());
        QVERIFY(inflated.output == data);
        // The inflater reads the trailer and stops there, with no bytes left over.
        QCOMPARE(inflated.consumed, stream.size());
    }

    // Every place a stream may be cut: the header, the code tables, inside
    // symbols, extra bits, copies and the checksum.
    void resumes_at_every_byte() {
        const QByteArray data = mixed_bytes(6000, 6);
        const QByteArray stream = zlib_deflate(data, 9, Z_DEFAULT_STRATEGY);
        for (qsizetype cut = 0; cut <= stream.size(); ++cut) {
            // The first piece is `cut` bytes and the second is clamped to the rest. Cut 0 starts
            // with an empty piece.
            const Inflated inflated =
                inflate_in_pieces(stream, {cut, stream.size()}, INFLATE_WINDOW_SIZE);
            QCOMPARE(inflated.broken_contract, QString());
            QVERIFY2(inflated.result == INFLATE_DONE && inflated.output == data,
                     qPrintable(QStringLiteral("cut at byte %1").arg(cut)));
        }
    }

    void stops_at_the_end_of_the_stream() {
        const QByteArray data = mixed_bytes(5000, 7);
        const QByteArray stream = zlib_deflate(data, 6, Z_DEFAULT_STRATEGY);
        // Bytes after the stream must be left unread: consumed has to stop at the trailer's end.
        const Inflated inflated =
            inflate_in_pieces(stream + QByteArray("after the stream"), {}, INFLATE_WINDOW_SIZE);
        QCOMPARE(inflated.result, INFLATE_DONE);
        QVERIFY(inflated.output == data);
        QCOMPARE(inflated.consumed, stream.size());
    }

    void waits_for_the_rest_of_a_cut_stream() {
        const QByteArray data = mixed_bytes(5000, 8);
        const QByteArray stream = zlib_deflate(data, 6, Z_DEFAULT_STRATEGY);
        // Without the last Adler-32 byte, all data is produced, but the stream is neither done nor
        // failed.
        const Inflated inflated = inflate_in_pieces(stream.chopped(1), {}, INFLATE_WINDOW_SIZE);
        QCOMPARE(inflated.broken_contract, QString());
        QCOMPARE(inflated.result, INFLATE_NEEDS_INPUT);
        QVERIFY(inflated.output == data);
    }

    void rejects_malformed_streams_data() {
        QTest::addColumn<QByteArray>("stream");
        const QByteArray valid = zlib_deflate(mixed_bytes(3000, 9), 6, Z_DEFAULT_STRATEGY);
        // Everything after the 2-byte header, trailer included, so the header rows change only the
        // header.
        const QByteArray body = valid.mid(2);
        // 0x7802 is 30722, which leaves 1 when divided by 31.
        QTest::newRow("header not a multiple of 31") << QByteArray("\x78\x02", 2) + body;
        // The low nibble of CMF is the method, here 9 instead of 8.
        QTest::newRow("method 9") << header_with_check(0x79, 0) + body;
        // CINFO 8 gives a 2^(8+8) = 64 KiB window, larger than 32 KiB.
        QTest::newRow("64 KiB window") << header_with_check(0x88, 0) + body;
        // 0x20 is FDICT, which asks for a preset dictionary.
        QTest::newRow("preset dictionary") << header_with_check(0x78, 0x20) + body;
        QByteArray wrong_checksum = valid;
        // Flips the lowest bit of the trailer's last byte.
        wrong_checksum[wrong_checksum.size() - 1] = static_cast<char>(wrong_checksum.back() ^ 0x01);
        QTest::newRow("wrong Adler-32") << wrong_checksum;

        BitWriter reserved_type;
        reserved_type.bits(1, 1);
        reserved_type.bits(3, 2);
        QTest::newRow("block type 3") << zlib_wrap(reserved_type.bytes(), {});
        // 0x01 means a final stored block; the rest of that byte is padding. LEN 5 is followed by
        // NLEN 0 rather than 0xFFFA.
        QTest::newRow("stored length not matching its complement")
            << zlib_wrap(QByteArray("\x01\x05\x00\x00\x00hello", 10), "hello");
        // Distance code 1 is distance 2, but only one byte, 'a', exists so far.
        QTest::newRow("copy from before the stream")
            << zlib_wrap(fixed_copy_body(257, 1, 0, 0, true), "aaaa");
        // Distance code 0 is distance 1, with no output yet.
        QTest::newRow("copy as the first symbol")
            << zlib_wrap(fixed_copy_body(257, 0, 0, 0, false), "aaa");
        // 286 has an 8-bit fixed code (0xC6) but is not a valid symbol.
        QTest::newRow("length symbol 286")
            << zlib_wrap(fixed_copy_body(286, 0, 0, 0, true), "aaaa");
        // Distance codes 30 and 31 have 5-bit codes but no meaning.
        QTest::newRow("distance symbol 30")
            << zlib_wrap(fixed_copy_body(257, 30, 0, 0, true), "aaaa");

        BitWriter too_many_literals;
        // HLIT 31 gives 257 + 31 = 288, above the limit of 286.
        dynamic_header(too_many_literals, true, 288, 1, {});
        QTest::newRow("288 literal/length codes") << zlib_wrap(too_many_literals.bytes(), {});
        BitWriter too_many_distances;
        // HDIST 30 gives 31, above the limit of 30.
        dynamic_header(too_many_distances, true, 257, 31, {});
        QTest::newRow("31 distance codes") << zlib_wrap(too_many_distances.bytes(), {});
        BitWriter oversubscribed;
        oversubscribed.bits(1, 1);
        oversubscribed.bits(2, 2);
        oversubscribed.bits(0, 5);
        oversubscribed.bits(0, 5);
        // All 19 code-length lengths follow, each 1: nineteen one-bit codes where only two fit.
        oversubscribed.bits(19 - 4, 4);
        for (int i = 0; i < 19; ++i)
            oversubscribed.bits(1, 3);
        QTest::newRow("code-length code with too many codes")
            << zlib_wrap(oversubscribed.bytes(), {});
        BitWriter repeat_first;
        // Symbol 16 repeats the previous length, but there is none yet.
        dynamic_header(repeat_first, true, 257, 1, {}, {{16, 0}});
        QTest::newRow("repeat with no length before") << zlib_wrap(repeat_first.bytes(), {});
        BitWriter repeat_past_end;
        // 250 zeros plus 11 from symbol 18 with extra bits 0 make 261, past the 258 lengths
        // declared.
        dynamic_header(repeat_past_end, true, 257, 1, QList<int>(250, 0), {{18, 0}});
        QTest::newRow("zeros past the last length") << zlib_wrap(repeat_past_end.bytes(), {});
        BitWriter no_end_of_block;
        // Every length is 0, so end-of-block (256) has no code.
        dynamic_header(no_end_of_block, true, 257, 1, QList<int>(258, 0));
        QTest::newRow("no end-of-block code") << zlib_wrap(no_end_of_block.bytes(), {});
        // Two 2-bit codes fill only half the code space, and two codes do not fall under the
        // single-code allowance.
        QList<int> two_bit_literals(258, 0);
        two_bit_literals['A'] = 2;
        two_bit_literals[256] = 2;
        BitWriter incomplete;
        dynamic_header(incomplete, true, 257, 1, two_bit_literals);
        QTest::newRow("literal code with codes left over") << zlib_wrap(incomplete.bytes(), {});
        // A lone code is allowed only if it is one bit long.
        QList<int> one_two_bit_code(258, 0);
        one_two_bit_code[256] = 2;
        BitWriter single_long_code;
        dynamic_header(single_long_code, true, 257, 1, one_two_bit_code);
        QTest::newRow("a single literal code of two bits")
            << zlib_wrap(single_long_code.bytes(), {});
        // The literals are complete, but two 2-bit distance codes leave half their space unused.
        QList<int> two_distance_codes = one_bit_literals() + QList<int>{2, 2};
        BitWriter incomplete_distances;
        dynamic_header(incomplete_distances, true, 257, 2, two_distance_codes);
        QTest::newRow("distance code with codes left over")
            << zlib_wrap(incomplete_distances.bytes(), {});
    }

    void rejects_malformed_streams() {
        QFETCH(QByteArray, stream);
        // zlib refuses it too: the stream is malformed where the row says.
        const int zlib_status = zlib_inflate(stream).status;
        // Z_NEED_DICT covers the preset-dictionary row, and Z_DATA_ERROR covers the rest.
        QVERIFY2(zlib_status == Z_DATA_ERROR || zlib_status == Z_NEED_DICT,
                 qPrintable(QString::number(zlib_status)));
        for (const QList<qsizetype>& pieces : {QList<qsizetype>{}, single_bytes}) {
            const Inflated inflated = inflate_in_pieces(stream, pieces, INFLATE_WINDOW_SIZE);
            QCOMPARE(inflated.broken_contract, QString());
            QCOMPARE(inflated.result, INFLATE_FAILED);
        }
        // And stays failed.
        uint32_t used = 1;
        uint32_t made = 16;
        uint8_t window[16] = {};
        QCOMPARE(inflate_step(reinterpret_cast<const uint8_t*>("x"), &used, window, 0, &made),
                 INFLATE_FAILED);
        QCOMPARE(made, 0u);
    }
};

QTEST_GUILESS_MAIN(TestStubInflate)
#include "test_stub_inflate.moc"
