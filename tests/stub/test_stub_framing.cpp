// The stubs' shared SLIP framing and answers, built for the host, against
// the engine's own framing: what one side sends, the other reads back
// exactly, escapes, noise and oversized frames included.

#include <QList>
#include <QRandomGenerator>
#include <QTest>

#include "esptool/transport/packet.h"
#include "esptool/transport/slip.h"

extern "C" {
#include "stub/common/hardware.h"
#include "stub/common/receive.h"
#include "stub/common/reply.h"
#include "stub/common/slip.h"
}

namespace {

// The console the shared code runs on here: the host's bytes to read, and
// what the stub sent, with the length at each end of a frame.
QByteArray host_bytes;
qsizetype host_read_at = 0;
QByteArray stub_bytes;
QList<qsizetype> frame_ends;

// Resets all four globals together, so the bytes and frame ends from an earlier row or round never
// carry over into the next run of the stub.
void start_link(const QByteArray& from_host) {
    host_bytes = from_host;
    host_read_at = 0;
    stub_bytes.clear();
    frame_ends.clear();
}

// Builds a byte string from int literals, so values above 0x7F such as 0xC0 and 0xDB can be listed
// without char literals; each value keeps only its low 8 bits.
QByteArray bytes(std::initializer_list<int> values) {
    QByteArray result;
    for (int value : values)
        result.append(static_cast<char>(value));
    return result;
}

// Every byte value, with SLIP's two special ones far more often.
QByteArray random_payload(QRandomGenerator& random) {
    // Lengths run from 1 to 299 because the upper bound is exclusive. Each byte is 0xC0 one time
    // in four, 0xDB one time in four, and otherwise uniform over 0-255, so about half of each
    // payload needs escaping.
    QByteArray payload(random.bounded(1, 300), '\0');
    for (char& byte : payload) {
        const quint32 pick = random.bounded(4);
        byte = static_cast<char>(pick == 0 ? 0xC0 : pick == 1 ? 0xDB : random.bounded(256));
    }
    return payload;
}

// The frames the engine's decoder finds in what the stub sent.
QList<QByteArray> engine_frames() {
    // Uses a fresh decoder on each call and feeds it everything the stub has sent since the last
    // start_link, so it returns only the frames of the current run.
    esptool::SlipDecoder decoder;
    decoder.feed(stub_bytes.constData(), static_cast<std::size_t>(stub_bytes.size()));
    QList<QByteArray> frames;
    while (decoder.has_frame())
        frames.append(decoder.take_frame());
    return frames;
}

}  // namespace

// The stub's input hook, given C linkage so the C code links against it. Reading past the host's
// bytes aborts the whole run through qFatal, so a stub that reads beyond a frame fails loudly
// instead of getting made-up bytes.
extern "C" uint8_t receive_byte(void) {
    if (host_read_at >= host_bytes.size())
        qFatal("the stub read past the bytes the host sent");
    return static_cast<uint8_t>(host_bytes.at(host_read_at++));
}

// The stub's output hook: each byte it transmits is appended in order.
extern "C" void console_send(uint8_t byte) {
    stub_bytes.append(static_cast<char>(byte));
}

// Records how long the output is at each frame's end; the answer test then checks that every
// recorded end lands on a 0xC0 byte.
extern "C" void console_frame_done(void) {
    frame_ends.append(stub_bytes.size());
}

// Registers the list type so it can serve as a QTest data column and be read with QFETCH.
Q_DECLARE_METATYPE(QList<QByteArray>)

class TestStubFraming : public QObject {
    Q_OBJECT

  private slots:
    // An empty expected frame stands for one too long for the buffer.
    void stub_reads_the_host_frames_data() {
        QTest::addColumn<QByteArray>("wire");
        QTest::addColumn<int>("capacity");
        QTest::addColumn<QList<QByteArray>>("expected");
        const QByteArray sync = esptool::command_packet(
            esptool::opcode::sync, bytes({0x07, 0x07, 0x12, 0x20}) + QByteArray(32, 0x55));
        // The data holds both SLIP special bytes and also 0xDC and 0xDD, the escapes' second
        // bytes, so a decoder that unescaped those bytes without a preceding 0xDB would change the
        // frame.
        const QByteArray escaped = esptool::command_packet(
            esptool::opcode::flash_data,
            esptool::data_payload(bytes({0xC0, 0xDB, 0xDC, 0xDD, 0xC0}), 0), 0xDB);
        QTest::newRow("SYNC") << esptool::slip_encode(sync) << 64 << QList<QByteArray>{sync};
        QTest::newRow("escaped bytes")
            << esptool::slip_encode(escaped) << 64 << QList<QByteArray>{escaped};
        // Text before the first 0xC0 and the back-to-back 0xC0 pairs, which make empty frames,
        // must be skipped. Only the two real frames may come out, in order.
        QTest::newRow("noise and empty frames around")
            << QByteArray("boot log\r\n") + bytes({0xC0, 0xC0}) + esptool::slip_encode(sync) +
                   bytes({0xC0, 0xC0}) + esptool::slip_encode(escaped)
            << 64 << QList<QByteArray>{sync, escaped};
        // A capacity equal to the decoded size must still succeed: the frame fills the buffer
        // exactly.
        QTest::newRow("exactly the buffer")
            << esptool::slip_encode(escaped) << static_cast<int>(escaped.size())
            << QList<QByteArray>{escaped};
        const QByteArray read_reg =
            esptool::command_packet(esptool::opcode::read_reg, esptool::words({0x600000C0}));
        // A buffer one byte short makes the read return -1. The next read must then yield read_reg
        // whole, so the failed read has to consume the long frame up to its closing 0xC0.
        QTest::newRow("one byte over the buffer, then the next frame")
            << esptool::slip_encode(escaped) + esptool::slip_encode(read_reg)
            << static_cast<int>(escaped.size() - 1) << QList<QByteArray>{QByteArray(), read_reg};
    }

    void stub_reads_the_host_frames() {
        QFETCH(QByteArray, wire);
        QFETCH(int, capacity);
        QFETCH(QList<QByteArray>, expected);
        start_link(wire);
        for (const QByteArray& frame : expected) {
            // Each read gets a fresh zeroed buffer of `capacity` bytes; only the first `length`
            // bytes are compared.
            QByteArray buffer(capacity, '\0');
            const int32_t length = slip_read_frame(reinterpret_cast<uint8_t*>(buffer.data()),
                                                   static_cast<uint32_t>(capacity));
            if (frame.isEmpty()) {
                QCOMPARE(length, -1);
                continue;
            }
            QCOMPARE(buffer.left(length), frame);
        }
        // Every wire byte was read, and receive_byte never ran past the end, or the run would
        // already have aborted.
        QCOMPARE(host_read_at, host_bytes.size());
    }

    void host_reads_the_stub_answers() {
        start_link({});
        // The digest begins and ends with the SLIP special bytes, so the reply's data must be
        // escaped on the wire.
        const QByteArray digest =
            bytes({0xC0, 0xDB, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 0xC0});
        // The expected data below is these 16 bytes followed by the two status bytes {0, 0} that
        // STUB_OK yields.
        reply_send(esptool::opcode::spi_flash_md5, 0,
                   reinterpret_cast<const uint8_t*>(digest.data()), 16, STUB_OK);
        // This value puts 0xC0 and 0xDB into the response header itself, so the header fields are
        // escaped as well.
        reply_send(esptool::opcode::read_reg, 0xC0DBC0DB, nullptr, 0, STUB_OK);
        reply_send(esptool::opcode::flash_data, 0, nullptr, 0, STUB_ERR_BAD_DATA_CHECKSUM);
        // Its answer is checked below as op 0, value 0 and the two data bytes {0xC0, 0xEE}.
        reply_send_oversize();
        // Sent as a bare frame rather than a reply, so it is compared as raw bytes instead of
        // being parsed.
        slip_send_frame(reinterpret_cast<const uint8_t*>(STUB_GREETING), 4);

        const QList<QByteArray> frames = engine_frames();
        // Four replies plus the bare frame.
        QCOMPARE(frames.size(), 5);
        struct Expected {
            std::uint8_t op;
            std::uint32_t value;
            QByteArray data;
        };
        const Expected answers[] = {
            {esptool::opcode::spi_flash_md5, 0, digest + bytes({0, 0})},
            {esptool::opcode::read_reg, 0xC0DBC0DB, bytes({0, 0})},
            {esptool::opcode::flash_data, 0, bytes({0xC1, 0})},
            {0, 0, bytes({0xC0, 0xEE})},
        };
        for (int i = 0; i < 4; ++i) {
            QVERIFY(esptool::looks_like_response(frames[i]));
            const auto response = esptool::parse_response(frames[i]);
            QVERIFY(response.has_value());
            QCOMPARE(response->op, answers[i].op);
            QCOMPARE(response->value, answers[i].value);
            QCOMPARE(response->data, answers[i].data);
        }
        QCOMPARE(frames[4], QByteArray(STUB_GREETING));
        // Each frame is handed to the host once, when its last byte is out.
        QCOMPARE(frame_ends.size(), 5);
        // Nothing was sent after the last frame was marked done.
        QCOMPARE(frame_ends.last(), stub_bytes.size());
        for (qsizetype end : frame_ends)
            QCOMPARE(static_cast<std::uint8_t>(stub_bytes.at(end - 1)), 0xC0);
    }

    void random_frames_cross_both_ways() {
        // A fixed seed makes the 200 payloads the same on every run, so a failure can be
        // reproduced.
        QRandomGenerator random(23);
        for (int round = 0; round < 200; ++round) {
            const QByteArray payload = random_payload(random);
            start_link(esptool::slip_encode(payload));
            // The buffer is exactly the payload's size, so every round also hits the full-buffer
            // boundary.
            QByteArray buffer(payload.size(), '\0');
            const int32_t length = slip_read_frame(reinterpret_cast<uint8_t*>(buffer.data()),
                                                   static_cast<uint32_t>(buffer.size()));
            QCOMPARE(buffer.left(length), payload);

            // The reverse direction: the stub's encoder against the engine's decoder, on the same
            // payload.
            slip_send_frame(reinterpret_cast<const uint8_t*>(payload.constData()),
                            static_cast<uint32_t>(payload.size()));
            QCOMPARE(engine_frames(), QList<QByteArray>{payload});
        }
    }
};

// Provides a main that runs the test object without creating a GUI application.
QTEST_GUILESS_MAIN(TestStubFraming)
#include "test_stub_framing.moc"
