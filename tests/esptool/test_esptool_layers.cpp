// The engine's layers that need no chip: SLIP framing under noise, packet
// layout and checksums, flash sizes, image headers and the chips table.

#include <QCryptographicHash>
#include <QElapsedTimer>
#include <QTemporaryDir>
#include <QTest>

#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstring>
#include <deque>
#include <memory>
#include <optional>
#include <sstream>
#include <thread>

#include "esptool/base/errors.h"
#include "esptool/cli/argument_files.h"
#include "esptool/commands/block_retries.h"
#include "esptool/commands/commands.h"
#include "esptool/commands/esp8266_erase_size.h"
#include "esptool/commands/hints.h"
#include "esptool/commands/image_file.h"
#include "esptool/commands/image_header.h"
#include "esptool/loader/chips.h"
#include "esptool/loader/flash_size.h"
#include "esptool/loader/rom_loader.h"
#include "esptool/loader/stub_fit.h"
#include "esptool/transport/packet.h"
#include "esptool/transport/serial_port.h"
#include "esptool/transport/slip.h"
#include "firmware_image.h"

using namespace esptool;

namespace {

// Builds a byte array from integer literals, keeping only the low byte of each through the char
// cast, so wire bytes such as 0xC0 or 0xDB can be written out directly in the tests.
QByteArray bytes(std::initializer_list<int> values) {
    QByteArray data;
    for (int value : values) {
        data.append(static_cast<char>(value));
    }
    return data;
}

// A port that answers each write with the next scripted bytes and never
// waits: a read with nothing scripted is an immediate time-out.
class ScriptedPort : public SerialPort {
  public:
    // Canned answers: each write moves exactly one entry, however many frames it holds, onto
    // pending; writes made after the queue runs out add nothing.
    std::deque<QByteArray> replies;
    // Bytes waiting to be read. Tests may fill this directly to stand for input that arrives
    // before anything is written.
    QByteArray pending;

    const std::string& name() const override { return name_; }
    void set_baud(std::uint32_t) override {}
    std::uint32_t baud() const override { return 115200; }
    // Ignores what is written; a write only releases the next scripted reply.
    void write(const char*, std::size_t) override {
        if (!replies.empty()) {
            pending += replies.front();
            replies.pop_front();
        }
    }
    // Hands back at most capacity bytes from the front of pending and ignores the deadline. With
    // 10 bytes pending and capacity 4 it returns 4 and keeps 6; with nothing pending it returns 0
    // at once, which the loader meets as a time-out.
    std::size_t read(char* buffer, std::size_t capacity, Clock::time_point) override {
        const auto count =
            std::min<std::size_t>(capacity, static_cast<std::size_t>(pending.size()));
        std::memcpy(buffer, pending.constData(), count);
        pending.remove(0, static_cast<qsizetype>(count));
        return count;
    }
    // Drops everything pending, so bytes queued before a discard are never read.
    void discard_input() override { pending.clear(); }
    // Reports no modem lines, and each line setter below returns false, so nothing can drive DTR
    // or RTS on this port.
    bool has_modem_lines() override { return false; }
    bool set_dtr(bool) override { return false; }
    bool set_rts(bool) override { return false; }
    bool set_dtr_rts(bool, bool) override { return false; }

  private:
    std::string name_ = "scripted";
};

// A device that never stops talking and never frames a reply (another
// kind of device on the port, or a chip printing at another baud rate).
// Gives up after many reads, so a client that would read forever fails
// instead of hanging.
class ChatteringPort : public ScriptedPort {
  public:
    // Counts every read call, so a reading loop that never ends can be cut off.
    int reads = 0;
    // Counts reads made more than 1 ms after their own deadline; the time-limit test allows at
    // most one.
    int reads_after_deadline = 0;
    // Set once either cap below is hit, so a test can tell whether the client stopped by itself or
    // was cut off.
    bool gave_up = false;
    std::size_t read(char* buffer, std::size_t capacity, Clock::time_point deadline) override {
        // A poll for what has already arrived passes "now" as its deadline.
        if (Clock::now() - deadline > std::chrono::milliseconds(1)) {
            ++reads_after_deadline;
        }
        // After 100000 reads, or 500 late ones, each read returns 0 like a time-out, so a client
        // that ignores its time limit ends with a failure instead of hanging the test run.
        if (++reads > 100000 || reads_after_deadline > 500) {
            gave_up = true;
            return 0;
        }
        // Fills the whole buffer with 'x'. That byte is never the 0xC0 delimiter, so no frame can
        // ever be cut from this stream.
        std::memset(buffer, 'x', capacity);
        return capacity;
    }
};

// The header settings write_flash passes on, from esptool's words.
FlashSettings settings(const std::string& mode, const std::string& frequency,
                       const std::string& size) {
    // The mode is dereferenced without a check, so every mode passed here, "keep" included, must
    // be a name flash_mode_named accepts.
    FlashSettings result;
    result.mode = *flash_mode_named(mode);
    // "keep" leaves the frequency unset instead of storing the word.
    if (frequency != "keep") {
        result.frequency = frequency;
    }
    // The size goes through FlashSizeChoice::parse, which the tests also give "keep".
    result.size = FlashSizeChoice::parse(size);
    return result;
}

// Builds a SLIP-framed response: direction 0x01, the opcode, the data length as two little-endian
// bytes, the 32-bit value, then the data. With four data bytes the header starts 01 op 04 00.
QByteArray reply_frame(std::uint8_t op, std::uint32_t value, const QByteArray& data) {
    QByteArray packet =
        bytes({0x01, op, static_cast<int>(data.size() & 0xFF), static_cast<int>(data.size() >> 8)});
    packet.append(words({value}));
    packet.append(data);
    return slip_encode(packet);
}

// Answers each data block as scripted, then accepts the rest; keeps every
// request it received.
class DataBlockPort : public ScriptedPort {
  public:
    // accept replies with status bytes 0 0; refuse replies with 1 0x07, which the tests read as
    // error 0x0107; lose sends nothing, so the loader waits until its time limit.
    enum class Answer { accept, refuse, lose };
    std::deque<Answer> answers;
    // Every complete request frame in arrival order, retries included, so a test can check that
    // each resend matches the first.
    std::vector<QByteArray> requests;

    // Feeds a SLIP decoder because a frame may arrive over several writes; exactly one scripted
    // answer is used up per complete frame.
    void write(const char* data, std::size_t size) override {
        decoder_.feed(data, size);
        while (decoder_.has_frame()) {
            const QByteArray request = decoder_.take_frame();
            requests.push_back(request);
            // Once the script runs out, every further block is accepted.
            const Answer answer = answers.empty() ? Answer::accept : answers.front();
            if (!answers.empty()) {
                answers.pop_front();
            }
            // Byte 1 of a command packet is its opcode (byte 0 is the 0x00 direction). The reply
            // echoes it so the loader takes the reply as its own.
            const auto op = static_cast<std::uint8_t>(request.at(1));
            if (answer == Answer::accept) {
                pending += reply_frame(op, 0, bytes({0, 0, 0, 0}));
            } else if (answer == Answer::refuse) {
                pending += reply_frame(op, 0, bytes({1, 0x07, 0, 0}));  // checksum error
            }
        }
    }

  private:
    SlipDecoder decoder_;
};

// Answers as DataBlockPort does and keeps how long the loader was prepared
// to wait for the first reply.
class WaitRecordingPort : public DataBlockPort {
  public:
    // Set once, by the first read: that read's deadline minus the time of the latest write.
    std::optional<Clock::duration> first_wait;

    void write(const char* data, std::size_t size) override {
        // Stamps the send time before passing the frame on, so the deadline of the read that
        // follows is measured from this send.
        sent_at_ = Clock::now();
        DataBlockPort::write(data, size);
    }
    std::size_t read(char* buffer, std::size_t capacity, Clock::time_point deadline) override {
        if (!first_wait) {
            // Only the first read is recorded. Later reads, after further sends, leave the value
            // alone.
            first_wait = deadline - sent_at_;
        }
        return DataBlockPort::read(buffer, capacity, deadline);
    }

  private:
    Clock::time_point sent_at_;
};

// Feeds a pipe from a thread until its reading end closes: an endless
// stream when there is no pause, a trickle with one.
class PipeFeeder {
  public:
    // Starts a thread that writes chunk bytes of 'x' over and over, sleeping pause between writes.
    // If pipe() fails, no thread is started.
    PipeFeeder(std::size_t chunk, std::chrono::milliseconds pause) {
        if (::pipe(ends_) != 0) {
            return;
        }
        writer_ = std::thread([this, chunk, pause] {
            const std::string data(chunk, 'x');
            // Stops when asked, or as soon as a write fails, which happens once the reading end is
            // closed.
            while (!stop_ && ::write(ends_[1], data.data(), data.size()) > 0) {
                std::this_thread::sleep_for(pause);
            }
        });
    }
    // The order matters. stop_ is set, then the reading end is closed so a write blocked on a full
    // pipe fails, then the thread is joined, and only then is the writing end closed, so the
    // thread never writes to a descriptor that is already closed.
    ~PipeFeeder() {
        stop_ = true;
        ::close(ends_[0]);  // a blocked write fails with EPIPE
        if (writer_.joinable()) {
            writer_.join();
        }
        ::close(ends_[1]);
    }
    PipeFeeder(const PipeFeeder&) = delete;
    PipeFeeder& operator=(const PipeFeeder&) = delete;

    // A /dev/fd path lets code that opens files by name read this pipe's reading end.
    std::string path() const { return "/dev/fd/" + std::to_string(ends_[0]); }

  private:
    // ends_[0] is the reading end and ends_[1] the writing end, as pipe() returns them.
    int ends_[2] = {-1, -1};
    // Atomic because the test thread sets it while the writer thread reads it.
    std::atomic<bool> stop_{false};
    std::thread writer_;
};

}  // namespace

// Qt Test case. Each private slot is one test, and a slot whose name ends in _data supplies the
// rows for the slot with the same name minus that suffix.
class EsptoolLayers : public QObject {
    Q_OBJECT

  private slots:
    // Ignoring SIGPIPE turns a write into a closed pipe into an EPIPE error the feeder loop can
    // see, instead of a signal that would end the test process.
    void initTestCase() {
        std::signal(SIGPIPE, SIG_IGN);  // feeders write into pipes the test closes
    }

    // 0xC0 must become DB DC and 0xDB must become DB DD, with a C0 on each side, so the 5-byte
    // packet becomes 9 bytes and decodes back to itself.
    void slip_escapes_both_special_bytes() {
        const QByteArray packet = bytes({0x01, 0xC0, 0x02, 0xDB, 0x03});
        QCOMPARE(slip_encode(packet),
                 bytes({0xC0, 0x01, 0xDB, 0xDC, 0x02, 0xDB, 0xDD, 0x03, 0xC0}));
        SlipDecoder decoder;
        const QByteArray frame = slip_encode(packet);
        decoder.feed(frame.constData(), static_cast<std::size_t>(frame.size()));
        QVERIFY(decoder.has_frame());
        QCOMPARE(decoder.take_frame(), packet);
    }

    void slip_decoder_survives_noise_and_split_reads() {
        // Boot-log text, then two frames back to back, arriving a byte at a time.
        const QByteArray first = bytes({0x01, 0x08, 0x04, 0x00, 1, 2, 3, 4, 0, 0, 0, 0});
        const QByteArray second = bytes({0x01, 0x0A, 0x04, 0x00, 9, 9, 9, 9, 0, 0, 0, 0});
        const QByteArray wire = QByteArray("rst:0x1 (POWERON),boot:0x8 (SPI_FAST_FLASH_BOOT)\r\n") +
                                slip_encode(first) + slip_encode(second);
        SlipDecoder decoder;
        // One byte per feed call, so the decoder must keep its state, and the noise it has
        // gathered, across calls.
        for (char byte : wire) {
            decoder.feed(&byte, 1);
        }
        QCOMPARE(decoder.take_frame(), first);
        QCOMPARE(decoder.take_frame(), second);
        QVERIFY(!decoder.has_frame());
        // Text read before the first delimiter is kept as noise, and its first byte stays
        // available on its own.
        QVERIFY(decoder.take_noise().contains("boot:0x8"));
        QCOMPARE(decoder.first_noise_byte(), static_cast<unsigned char>('r'));
    }

    void slip_decoder_realigns_after_a_stray_delimiter_in_noise() {
        // A C0 inside the noise opens a bogus frame that swallows the real
        // frame's opening C0; the frame check rejects it and the decoder
        // takes that C0 as the start of the real frame.
        const QByteArray reply = bytes({0x01, 0x0A, 0x04, 0x00, 7, 7, 7, 7, 0, 0, 0, 0});
        const QByteArray wire = bytes({0x41, 0xC0, 0x42, 0x43}) + slip_encode(reply);
        SlipDecoder decoder;
        // The check is set before any bytes are fed, so it is applied to the bogus frame "42 43"
        // that lies between the C0 in the noise and the reply's opening C0.
        decoder.set_frame_check([](const QByteArray& frame) { return looks_like_response(frame); });
        decoder.feed(wire.constData(), static_cast<std::size_t>(wire.size()));
        QVERIFY(decoder.has_frame());
        QCOMPARE(decoder.take_frame(), reply);
    }

    // After DB, only DC and DD are valid. The first frame holds DB 99, so the whole frame must be
    // dropped, its error recorded with both bytes in lowercase hex, and the frame after it still
    // decoded.
    void slip_decoder_drops_a_frame_with_a_bad_escape() {
        const QByteArray wire = bytes({0xC0, 0x01, 0xDB, 0x99, 0x02, 0xC0}) +
                                slip_encode(bytes({0x01, 0x02, 0, 0, 0, 0, 0, 0}));
        SlipDecoder decoder;
        decoder.feed(wire.constData(), static_cast<std::size_t>(wire.size()));
        QCOMPARE(decoder.take_frame(), bytes({0x01, 0x02, 0, 0, 0, 0, 0, 0}));
        QVERIFY(!decoder.has_frame());
        QCOMPARE(QString::fromStdString(decoder.last_error()),
                 QStringLiteral("Invalid SLIP escape (0xdb, 0x99)"));
    }

    void slip_decoder_reports_a_partial_frame() {
        // An opening C0 and three bytes with no closing delimiter: the decoder stays inside a
        // frame, and partial_size counts the three payload bytes but not the delimiter.
        const QByteArray wire = bytes({0xC0, 0x01, 0x02, 0x03});
        SlipDecoder decoder;
        decoder.feed(wire.constData(), static_cast<std::size_t>(wire.size()));
        QVERIFY(!decoder.has_frame());
        QVERIFY(decoder.in_frame());
        QCOMPARE(decoder.partial_size(), std::size_t{3});
    }

    void checksum_covers_only_the_data() {
        // The checksum starts at 0xEF and XORs each byte. Empty data gives 0xEF, and the single
        // byte 0xEF cancels it to 0.
        QCOMPARE(data_checksum(nullptr, 0), std::uint8_t{0xEF});
        const char single = '\xEF';
        QCOMPARE(data_checksum(&single, 1), std::uint8_t{0x00});
        const QByteArray block = bytes({0x01, 0x02, 0x04});
        // A data payload is a 16-byte header and then the block. Word 0 holds the block length (3)
        // and word 4 holds the sequence number (7).
        const QByteArray payload = data_payload(block, 7);
        QCOMPARE(payload.size(), 16 + 3);
        QCOMPARE(word_at(payload, 0), 3u);
        QCOMPARE(word_at(payload, 4), 7u);
        // 01 ^ 02 ^ 04 = 07, so the checksum is EF ^ 07 = E8. Only the block's bytes count, not
        // the header.
        QCOMPARE(data_checksum(block.constData(), 3), std::uint8_t{0xEF ^ 0x07});
    }

    void command_packet_layout() {
        // Layout: direction 0x00, the opcode byte (0x03 here), the data length as little-endian 16
        // bits, the checksum as a little-endian 32-bit word, then the data.
        const QByteArray packet = command_packet(opcode::flash_data, bytes({0xAA, 0xBB}), 0x5C);
        QCOMPARE(packet, bytes({0x00, 0x03, 0x02, 0x00, 0x5C, 0x00, 0x00, 0x00, 0xAA, 0xBB}));
        // The SYNC frame on the wire is 46 bytes and needs no escaping.
        QByteArray sync = bytes({0x07, 0x07, 0x12, 0x20}) + QByteArray(32, '\x55');
        // 4 + 32 data bytes plus the 8-byte header make 44, and the two delimiters make 46. None
        // of the bytes is C0 or DB, so none is escaped.
        QCOMPARE(slip_encode(command_packet(opcode::sync, sync)).size(), 46);
    }

    void response_parsing() {
        // Value bytes 83 1D F0 00 read little-endian give 0x00F01D83. The 4 bytes after the value
        // are the data.
        const auto reply = parse_response(
            bytes({0x01, 0x0A, 0x04, 0x00, 0x83, 0x1D, 0xF0, 0x00, 0x00, 0x00, 0x00, 0x00}));
        QVERIFY(reply.has_value());
        QCOMPARE(reply->op, opcode::read_reg);
        QCOMPARE(reply->value, 0x00F01D83u);
        QCOMPARE(reply->data.size(), 4);
        // A frame must have direction 0x01 and at least the 8 header bytes; the first frame has
        // direction 0x00 and the second has only 4 bytes.
        QVERIFY(!parse_response(bytes({0x00, 0x0A, 0, 0, 0, 0, 0, 0})).has_value());
        QVERIFY(!parse_response(bytes({0x01, 0x0A, 0, 0})).has_value());
    }

    void status_labels() {
        // The labels expected for three 16-bit codes; a code with no label gets "Unknown result".
        QCOMPARE(QString::fromStdString(status_label(0x0107)), QStringLiteral("Checksum error"));
        QCOMPARE(QString::fromStdString(status_label(0xC100)), QStringLiteral("Bad data checksum"));
        QCOMPARE(QString::fromStdString(status_label(0x0133)), QStringLiteral("Unknown result"));
    }

    void loader_skips_stale_replies_and_reads_the_value() {
        ScriptedPort port;
        // Late SYNC replies and a noise frame come before the READ_REG answer.
        port.replies = {reply_frame(opcode::sync, 0x20120707, bytes({0, 0, 0, 0})) +
                        slip_encode("noise") +
                        reply_frame(opcode::read_reg, 0x00F01D83, bytes({0, 0, 0, 0}))};
        RomLoader loader(port);
        QCOMPARE(loader.read_reg(0x40001000), 0x00F01D83u);
    }

    void loader_reports_failed_status_as_esptool_does() {
        ScriptedPort port;
        port.replies = {reply_frame(opcode::flash_data, 0, bytes({1, 0x07, 0, 0}))};
        RomLoader loader(port);
        try {
            // Sequence 3 goes into the message, and status bytes 1, 0x07 come out as code 0x0107
            // in four hex digits, under the refused category.
            loader.flash_data(QByteArray(rom_block_size, '\xFF'), 3);
            QFAIL("no error");
        } catch (const FatalError& failure) {
            QCOMPARE(QString(failure.what()),
                     QStringLiteral("Failed to write to target Flash after seq 3 (result was "
                                    "0107: Checksum error)"));
            QCOMPARE(failure.category(), ErrorCategory::refused);
            QCOMPARE(failure.code(), std::uint16_t{0x0107});
        }
        // An MD5 reply that carries one data byte must throw rather than yield a digest.
        port.replies = {reply_frame(opcode::spi_flash_md5, 0, bytes({0}))};
        QVERIFY_THROWS_EXCEPTION(FatalError, loader.spi_flash_md5(0, 0x1000));
    }

    void loader_recognises_unsupported_commands() {
        // Either a reply with another opcode carrying error 0x05...
        ScriptedPort port;
        // Opcode 0x00 differs from the request's, and the two data bytes carry status 1 and error
        // 0x05.
        port.replies = {reply_frame(0x00, 0, bytes({1, 0x05}))};
        RomLoader loader(port);
        // Returns general when nothing is thrown, so a call that succeeds fails the comparison
        // instead of passing as unsupported.
        const auto category_of = [&loader] {
            try {
                loader.security_info();
            } catch (const FatalError& failure) {
                return failure.category();
            }
            return ErrorCategory::general;
        };
        QCOMPARE(category_of(), ErrorCategory::unsupported);
        // ...or the same opcode with status 1 / 0x05.
        port.replies = {reply_frame(opcode::get_security_info, 0, bytes({1, 0x05, 0, 0}))};
        QCOMPARE(category_of(), ErrorCategory::unsupported);
    }

    void loader_names_what_stopped() {
        ScriptedPort port;
        // An opening C0 and three bytes, then silence: the loader runs out of time inside a frame,
        // and the message reports those 3 received bytes.
        port.replies = {bytes({0xC0, 0x01, 0x0A, 0x04})};
        RomLoader loader(port);
        try {
            loader.read_reg(0x3FF5A004);
            QFAIL("no error");
        } catch (const FatalError& silence) {
            const QString message = silence.what();
            QCOMPARE(silence.category(), ErrorCategory::no_reply);
            QVERIFY2(message.startsWith("The chip stopped responding"), silence.what());
            QVERIFY2(message.contains("Packet content transfer stopped (received 3 bytes)"),
                     silence.what());
            // The default hint must come after the unchanged message, on a line of its own.
            const QString shown = with_default_hint(silence).what();
            QVERIFY2(shown.startsWith(message + "\nHint: "), qPrintable(shown));
        }
    }

    // A hint from the code that threw wins over its category's, and a
    // failure shows one hint at most, on a line of its own.
    void hints_come_from_the_thrower_or_the_category_data() {
        // The enums are stored as int in the rows and cast back when the test runs.
        QTest::addColumn<int>("category");
        QTest::addColumn<int>("context");
        QTest::addColumn<QString>("own_hint");  // empty: none
        QTest::addColumn<bool>("hinted");
        // Adds one row: its name, the category and context as int, the thrower's own hint, and
        // whether a hint line is expected.
        const auto row = [](const char* name, ErrorCategory category, ErrorContext context,
                            const QString& own_hint, bool hinted) {
            QTest::newRow(name) << static_cast<int>(category) << static_cast<int>(context)
                                << own_hint << hinted;
        };
        row("silence while connecting", ErrorCategory::no_reply, ErrorContext::connecting, "",
            true);
        row("silence, the thrower knows better", ErrorCategory::no_reply, ErrorContext::connecting,
            "press BOOT", true);
        row("port lost on the network", ErrorCategory::port_lost, ErrorContext::network_link, "",
            true);
        // Only the refused row and the bad-input row, both with no context and no hint of their
        // own, expect no hint line.
        row("refused once, outside the data", ErrorCategory::refused, ErrorContext::none, "",
            false);
        row("bad input that says enough", ErrorCategory::bad_input, ErrorContext::none, "", false);
        row("general with its own hint", ErrorCategory::general, ErrorContext::none,
            "check the server", true);
    }

    void hints_come_from_the_thrower_or_the_category() {
        QFETCH(int, category);
        QFETCH(int, context);
        QFETCH(QString, own_hint);
        QFETCH(bool, hinted);
        const std::string message = "Something failed.";
        // Built from the row, with the thrower's hint attached only when the row gives one.
        FatalError thrown(message, static_cast<ErrorCategory>(category),
                          static_cast<ErrorContext>(context));
        if (!own_hint.isEmpty()) {
            thrown.with_hint(own_hint.toStdString());
        }
        FatalError shown(message);
        try {
            // The lambda throws a copy of thrown, and run_with_hints is expected to let a
            // FatalError out with at most one hint added.
            run_with_hints([&] { throw thrown; });
            QFAIL("no error");
        } catch (const FatalError& failure) {
            shown = failure;
        }
        const QString text = shown.what();
        QCOMPARE(shown.message(), message);
        QCOMPARE(shown.category(), thrown.category());
        QCOMPARE(text.count("Hint: "), hinted ? 1 : 0);
        // A thrower's hint must appear word for word. For a category hint only the "\nHint: "
        // prefix is checked, and without one the text must be exactly the message.
        if (!own_hint.isEmpty()) {
            QCOMPARE(text, QString::fromStdString(message) + "\nHint: " + own_hint);
        } else if (hinted) {
            QVERIFY2(text.startsWith(QString::fromStdString(message) + "\nHint: "),
                     qPrintable(text));
        } else {
            QCOMPARE(text, QString::fromStdString(message));
        }
    }

    void loader_keeps_its_time_limit_when_bytes_keep_coming() {
        ChatteringPort port;
        RomLoader loader(port);
        // The port never frames a reply, so sync must fail within its own time limit. At most one
        // read may come after a deadline, and the port must not have had to give up.
        QVERIFY(!loader.sync_once());
        QVERIFY2(port.reads_after_deadline <= 1, "kept reading after the time limit");
        QVERIFY2(!port.gave_up, "sync kept reading input that never ends");
        // Gathering pending input has to stop too, even though the port always has bytes to give.
        loader.collect_pending_input();
        QVERIFY2(!port.gave_up, "kept collecting input that never ends");
    }

    void sync_fails_quietly_and_remembers_why() {
        ScriptedPort port;
        RomLoader loader(port);
        // Filled before any write, this text reaches the loader as unframed input, and sync keeps
        // it as the boot log.
        port.pending = "rst:0x1 (POWERON),boot:0x13 (SPI_FAST_FLASH_BOOT)\r\n";
        QVERIFY(!loader.sync_once());
        QVERIFY(loader.take_boot_log().contains("boot:0x13"));
        QCOMPARE(QString::fromStdString(loader.last_sync_error()),
                 QStringLiteral("No serial data received."));
        // Queued for the first write of the next sync: eight zero bytes and then eight SYNC
        // replies in a single batch.
        port.replies = {QByteArray(8, '\0') +
                        reply_frame(opcode::sync, 0x20120707, bytes({0, 0, 0, 0})).repeated(8)};
        QVERIFY(loader.sync_once());
    }

    void data_blocks_are_retried_data() {
        // One letter per send: r means refused, l means lost, anything else means accepted. sends
        // is the number of frames the port must receive.
        QTest::addColumn<QString>("answers");  // per send: refused, lost or accepted
        QTest::addColumn<int>("sends");
        QTest::addColumn<QString>("error");  // empty: the block got through
        QTest::newRow("refused once") << "ra" << 2 << "";
        QTest::newRow("lost once") << "la" << 2 << "";
        QTest::newRow("refused three times")
            << "rrr" << 3
            << "Failed to write to target Flash after seq 5 (result was 0107: Checksum error)";
        // Three failures end the block with an error. Refusals name sequence 5 and the status;
        // losses give the no-reply message.
        QTest::newRow("lost three times") << "lll" << 3 << "The chip stopped responding";
    }

    void data_blocks_are_retried() {
        QFETCH(QString, answers);
        QFETCH(int, sends);
        QFETCH(QString, error);
        DataBlockPort port;
        for (QChar answer : answers) {
            port.answers.push_back(answer == 'r'   ? DataBlockPort::Answer::refuse
                                   : answer == 'l' ? DataBlockPort::Answer::lose
                                                   : DataBlockPort::Answer::accept);
        }
        RomLoader loader(port);
        // A 1 KiB block sent with sequence number 5; out collects the warnings printed for each
        // resend.
        const QByteArray block(0x400, '\x5A');
        QString failure;
        std::ostringstream out;
        try {
            send_data_block(loader, block, 5, out);
        } catch (const FatalError& refusal) {
            failure = refusal.what();
            // The refusal hint is only checked for the refused category; lost blocks fall under
            // another category.
            if (refusal.category() == ErrorCategory::refused) {
                QCOMPARE(QString(with_default_hint(refusal).what()),
                         failure +
                             "\nHint: the chip refused the data three times. Check the "
                             "board's power supply and the USB cable, then try again "
                             "with a lower baud rate.");
            }
        }
        if (error.isEmpty()) {
            QVERIFY2(failure.isEmpty(), qPrintable(failure));
        } else {
            QVERIFY2(failure.startsWith(error), qPrintable(failure));
        }
        // The same block each time, sequence number included.
        QCOMPARE(port.requests.size(), std::size_t(sends));
        for (const QByteArray& request : port.requests) {
            QCOMPARE(request, port.requests.front());
        }
        // 8 bytes of command header, then the payload's second word, which holds the sequence
        // number.
        QCOMPARE(word_at(port.requests.front(), 8 + 4), 5u);
        // Every send after the first is announced, with the reason.
        const QString warnings = QString::fromStdString(out.str());
        // With "ra" there are 2 sends, so one warning is expected; with "rrr" there are two.
        QCOMPARE(warnings.count("; sending the block again.\n"), sends - 1);
        QCOMPARE(warnings.count("WARNING: "), sends - 1);
    }

    void time_limits_scale_and_are_capped() {
        // Scaled at 30 s per 1e6 bytes, 1000 bytes would get 0.03 s, but 3.0 is expected, so short
        // transfers get a minimum. 4,000,000 bytes give exactly 120, and 100,000,000 bytes would
        // give 3000 but stop at the 240 cap.
        QCOMPARE(time_limit_for(1000, 30.0).count(), 3.0);
        QCOMPARE(time_limit_for(4000000, 30.0).count(), 120.0);
        QCOMPARE(time_limit_for(100000000, 30.0).count(), 240.0);
    }

    // The limit the erase command prints is the one the loader waits for,
    // and it counts all the flash the ESP8266's ROM erases, not the smaller
    // corrected erase size it is sent.
    void whole_flash_erase_waits_as_long_as_it_says() {
        // 4 MiB is 4194304 bytes, so the expected limit is 30 × 4194304 / 1e6 = 125.82912 s. The
        // limit follows the full flash even though erase_size is smaller.
        constexpr std::uint32_t flash = 4 * 1024 * 1024;
        FlashBegin request;
        request.erase_size = esp8266_erase_size(0, flash);
        request.blocks = blocks_for(flash);
        const double expected = 30.0 * flash / 1e6;
        QCOMPARE(whole_flash_erase_limit(request).count(), expected);
        WaitRecordingPort port;
        RomLoader loader(port);
        // The port accepts the FLASH_BEGIN at once; what matters is the deadline the loader set
        // for that first reply.
        loader.erase_through_flash_begin(request);
        QVERIFY(port.first_wait.has_value());
        const double waited = Seconds(*port.first_wait).count();
        // The recorded wait is measured from the send, so it may differ slightly from the limit;
        // half a second is allowed.
        QVERIFY2(std::abs(waited - expected) < 0.5, qPrintable(QString::number(waited)));
    }

    void flash_size_from_jedec_data() {
        QTest::addColumn<quint32>("jedec");
        QTest::addColumn<QString>("size");
        // Rows such as 0x1640EF, 0x1240EF and 0x4240EF differ only in the top byte, which alone
        // picks the size name; an unknown top byte or an all-ones id gives no name.
        QTest::newRow("winbond 4MB") << 0x1640EFu << "4MB";
        QTest::newRow("16MB") << 0x1840C8u << "16MB";
        QTest::newRow("0x3x family 2MB") << 0x35605Eu << "2MB";
        QTest::newRow("0x20 is 64MB") << 0x20BA20u << "64MB";
        QTest::newRow("256KB") << 0x1230EFu << "256KB";
        QTest::newRow("unknown capacity") << 0x4240EFu << "";
        QTest::newRow("no flash") << 0xFFFFFFu << "";
    }

    void flash_size_from_jedec() {
        QFETCH(quint32, jedec);
        QFETCH(QString, size);
        const auto name = flash_size_name_from_jedec(jedec);
        QCOMPARE(QString::fromStdString(name.value_or("")), size);
        // Any name that is found must also convert to bytes, so the two functions agree on their
        // names.
        if (name) {
            QVERIFY(flash_size_bytes(*name).has_value());
        }
    }

    void flash_size_names_to_bytes() {
        QCOMPARE(flash_size_bytes("256KB").value(), 256u * 1024);
        // Expected bytes: 4MB is 4 << 20 = 4194304. A suffixed name such as "2MB-c1" is sized like
        // 2MB, and "keep" or an unknown name has no size.
        QCOMPARE(flash_size_bytes("4MB").value(), 4u << 20);
        QCOMPARE(flash_size_bytes("2MB-c1").value(), 2u << 20);
        QCOMPARE(flash_size_bytes("128MB").value(), 128u << 20);
        QVERIFY(!flash_size_bytes("keep").has_value());
        QVERIFY(!flash_size_bytes("3GB").has_value());
    }

    void header_patch_at_the_bootloader_offset() {
        const ChipInfo& esp32 = *chip_by_key("esp32");
        QByteArray image = esp32_family_image(0, false);
        const QByteArray original = image;
        // Elsewhere than the bootloader offset, or all "keep": untouched.
        QVERIFY(patch_image_header(esp32, 0x10000, settings("qio", "80m", "8MB"), image).empty());
        QVERIFY(patch_image_header(esp32, 0x1000, settings("keep", "keep", "keep"), image).empty());
        QCOMPARE(image, original);

        const auto lines = patch_image_header(esp32, 0x1000, settings("qio", "80m", "keep"), image);
        QCOMPARE(lines.size(), std::size_t{1});
        // The value printed is image bytes 2 and 3 read as one 16-bit number with byte 2 high: 00
        // and 2F give "0x002f". Every byte from 4 on must stay the same.
        QCOMPARE(QString::fromStdString(lines[0]), QStringLiteral("Flash params set to 0x002f"));
        QCOMPARE(static_cast<int>(image[2]), 0);
        QCOMPARE(static_cast<int>(static_cast<std::uint8_t>(image[3])), 0x2F);
        QCOMPARE(image.mid(4), original.mid(4));
    }

    void header_patch_updates_the_appended_digest() {
        const ChipInfo& esp32s3 = *chip_by_key("esp32s3");
        // An image with a SHA-256 digest appended as its last 32 bytes. The S3 patch happens at
        // offset 0.
        QByteArray image = esp32_family_image(9, true);
        const auto lines =
            patch_image_header(esp32s3, 0x0, settings("dout", "keep", "16MB"), image);
        QCOMPARE(lines.size(), std::size_t{2});
        QCOMPARE(QString::fromStdString(lines[1]), QStringLiteral("SHA digest in image updated"));
        const qsizetype body = image.size() - 32;
        // After the patch, the last 32 bytes must again equal SHA-256 of all the bytes before
        // them, and byte 3 must now be 0x40.
        QCOMPARE(image.mid(body),
                 QCryptographicHash::hash(image.left(body), QCryptographicHash::Sha256));
        QCOMPARE(static_cast<int>(static_cast<std::uint8_t>(image[3])), 0x40);
    }

    void header_patch_leaves_foreign_or_broken_files_alone() {
        const ChipInfo& esp32c3 = *chip_by_key("esp32c3");
        // The image carries chip id 9, which the chips table maps to the ESP32-S3, so patching it
        // as an ESP32-C3 must return a warning line instead of throwing.
        QByteArray other_chip = esp32_family_image(9, false);
        auto lines = patch_image_header(esp32c3, 0x0, settings("dio", "keep", "keep"), other_chip);
        QCOMPARE(lines.size(), std::size_t{1});
        QVERIFY(QString::fromStdString(lines[0]).contains("is not a valid ESP32-C3 image"));

        // 64 bytes without the image magic: a warning is returned and the data must stay as it
        // was.
        QByteArray data(64, '\x12');
        lines = patch_image_header(esp32c3, 0x0, settings("dio", "keep", "keep"), data);
        QVERIFY(QString::fromStdString(lines[0]).contains("doesn't look like an image file"));
        QCOMPARE(data, QByteArray(64, '\x12'));
    }

    void header_patch_rejects_what_the_chip_does_not_support() {
        QByteArray image = esp32_family_image(13, false);
        const ChipInfo& esp32c6 = *chip_by_key("esp32c6");
        // A frequency or flash size the C6 does not support must throw rather than be written or
        // skipped.
        QVERIFY_THROWS_EXCEPTION(
            FatalError, patch_image_header(esp32c6, 0x0, settings("keep", "26m", "keep"), image));
        QVERIFY_THROWS_EXCEPTION(
            FatalError, patch_image_header(esp32c6, 0x0, settings("keep", "keep", "512KB"), image));
    }

    void image_inspection() {
        const ChipInfo& esp32 = *chip_by_key("esp32");
        const ImageCheck good = inspect_image(esp32, esp32_family_image(0, false));
        QVERIFY(good.parses);
        QCOMPARE(good.chip_id, std::uint16_t{0});
        // Cut to 40 bytes, the image still starts with the magic byte but no longer parses, and
        // inspect_image reports the two facts apart.
        QByteArray truncated = esp32_family_image(0, false).left(40);
        QVERIFY(!inspect_image(esp32, truncated).parses);
        QVERIFY(inspect_image(esp32, truncated).starts_with_magic);
    }

    void chips_table_lookups() {
        // Eight entries. Five chips are found by id, three by the magic value, and id 23 only
        // gives the name of a chip that is not supported.
        QCOMPARE(chip_table().size(), std::size_t{8});
        QCOMPARE(QString(chip_by_id(9)->name), QStringLiteral("ESP32-S3"));
        QCOMPARE(QString(chip_by_id(13)->name), QStringLiteral("ESP32-C6"));
        QCOMPARE(QString(chip_by_id(16)->name), QStringLiteral("ESP32-H2"));
        QCOMPARE(QString(chip_by_id(12)->name), QStringLiteral("ESP32-C2"));
        QCOMPARE(QString(chip_by_id(5)->name), QStringLiteral("ESP32-C3"));
        QVERIFY(chip_by_id(0) == nullptr);  // the ESP32 is known by its magic value
        QCOMPARE(QString(chip_by_magic(0x00F01D83)->name), QStringLiteral("ESP32"));
        QCOMPARE(QString(chip_by_magic(0x000007C6)->name), QStringLiteral("ESP32-S2"));
        QCOMPARE(QString(chip_by_magic(0xFFF0C101)->name), QStringLiteral("ESP8266"));
        QCOMPARE(QString::fromStdString(unsupported_chip_name(23).value()),
                 QStringLiteral("ESP32-C5"));
        // Bootloader offsets used by the header-patch tests: 0x1000 for the ESP32 and 0 for the
        // ESP32-C3.
        QCOMPARE(chip_by_key("esp32")->bootloader_offset, 0x1000u);
        QCOMPARE(chip_by_key("esp32c3")->bootloader_offset, 0x0u);
        QVERIFY(!chip_by_key("esp32")->begin_takes_encrypt_word);
        QVERIFY(chip_by_key("esp32s3")->begin_takes_encrypt_word);
    }

    // Flash the stub lacks the commands for stays with the ROM loader: the
    // S3's octal eFuse flag, or a capacity byte above 16 MiB.
    void flash_beyond_the_stub_data() {
        QTest::addColumn<QString>("key");
        QTest::addColumn<std::uint32_t>("efuse_word");
        QTest::addColumn<std::uint32_t>("jedec_id");
        QTest::addColumn<QString>("reason");  // empty: the stub runs
        // The octal reason is expected for the S3 with bit 9 set in the word read from 0x6000703C,
        // and never when other bits are set without it.
        const QString octal = "the flash is octal (eFuse flag), which it does not drive";
        // The id is filled in as six lowercase hex digits. Top bytes 0x19 and 0x39 are above the
        // limit; 0x18, 0x30 and an all-ones id are not.
        const QString large =
            "the flash is larger than 16 MiB (flash id 0x%1), beyond its 3-byte "
            "addresses";
        QTest::newRow("S3, 16 MiB quad") << "esp32s3" << 0u << 0x1840EFu << "";
        QTest::newRow("S3, octal flag") << "esp32s3" << (1u << 9) << 0x1840EFu << octal;
        QTest::newRow("S3, other eFuse bits") << "esp32s3" << ~(1u << 9) << 0x1640EFu << "";
        QTest::newRow("S3, 32 MiB") << "esp32s3" << 0u << 0x1940EFu << large.arg("1940ef");
        QTest::newRow("S3, 0x39 encoding") << "esp32s3" << 0u << 0x3920C2u << large.arg("3920c2");
        QTest::newRow("S3, 0x30 is not above") << "esp32s3" << 0u << 0x3020C2u << "";
        QTest::newRow("S3, flash that did not answer") << "esp32s3" << 0u << 0xFFFFFFu << "";
        // The ESP32 and S2 rows meet both conditions, yet no reason is expected for either chip.
        QTest::newRow("ESP32, 32 MiB: its own warning") << "esp32" << (1u << 9) << 0x1940EFu << "";
        QTest::newRow("S2, 32 MiB") << "esp32s2" << (1u << 9) << 0x1940EFu << "";
    }

    void flash_beyond_the_stub() {
        QFETCH(QString, key);
        QFETCH(std::uint32_t, efuse_word);
        QFETCH(std::uint32_t, jedec_id);
        QFETCH(QString, reason);
        const ChipInfo& chip = *chip_by_key(key.toStdString());
        // The register reader answers the row's eFuse word at that one address and 0 anywhere
        // else. The JEDEC id comes through a separate callable.
        const auto read = [&](std::uint32_t address) {
            return address == 0x6000703C ? efuse_word : 0u;
        };
        const auto found = flash_beyond_stub(chip, read, [&] { return jedec_id; });
        QCOMPARE(QString::fromStdString(found.value_or("")), reason);
    }

    void chip_descriptions_from_efuses() {
        // The checked C6 example: EUI-64 built around MAC_EXT ff:fe.
        auto c6 = [](std::uint32_t address) -> std::uint32_t {
            switch (address) {
                case 0x600B0844:
                    return 0xF72CA2AA;
                case 0x600B0848:
                    return 0xFFFE6055;
                case 0x600B0850:
                    return 1u << 18;  // revision v0.1
                default:
                    return 0;
            }
        };
        const ChipDescription chip = chip_by_key("esp32c6")->describe(c6, 115200);
        QCOMPARE(QString::fromStdString(chip.description),
                 QStringLiteral("ESP32-C6 (QFN40) (revision v0.1)"));
        QCOMPARE(chip.mac_lines.size(), std::size_t{3});
        // Trace: word 0x600B0848 gives 60 55 and word 0x600B0844 gives f7 2c a2 aa, making the
        // base MAC 60:55:f7:2c:a2:aa. The top half ff:fe of 0x600B0848 is MAC_EXT, placed after
        // the third byte in the 8-byte MAC.
        QCOMPARE(QString::fromStdString(chip.mac_lines[0]),
                 QStringLiteral("MAC: 60:55:f7:ff:fe:2c:a2:aa"));
        QCOMPARE(QString::fromStdString(chip.mac_lines[1]),
                 QStringLiteral("BASE MAC: 60:55:f7:2c:a2:aa"));
        QCOMPARE(QString::fromStdString(chip.mac_lines[2]), QStringLiteral("MAC_EXT: ff:fe"));
        // The flash-related words read 0 here, and this case is described as an unknown embedded
        // flash.
        QCOMPARE(chip.features.back(), std::string("Unknown Embedded Flash"));
    }

    void crystal_estimate() {
        std::string warning;
        // 347 × 115200 = 39,974,400 gives 40 and 451 × 115200 / 2 = 25,977,600 gives 26, neither
        // with a warning. 300 × 115200 = 34,560,000 still gives 40 but warns, showing 34.56MHz.
        QCOMPARE(estimate_crystal_mhz(347, 115200, 1, &warning), 40);
        QVERIFY(warning.empty());
        QCOMPARE(estimate_crystal_mhz(451, 115200, 2, &warning), 26);
        QVERIFY(warning.empty());
        QCOMPARE(estimate_crystal_mhz(300, 115200, 1, &warning), 40);
        QVERIFY(QString::fromStdString(warning).contains("34.56MHz"));
    }

    void esp8266_erase_size_workaround() {
        // Few sectors from a block start: half the sectors, rounded up.
        QCOMPARE(esp8266_erase_size(0, 4096), 4096u);
        QCOMPARE(esp8266_erase_size(0, 3 * 4096), 2u * 4096);
        // Many sectors: the head up to the next 64 KiB block is not counted.
        QCOMPARE(esp8266_erase_size(0, 64 * 4096), 48u * 4096);
        QCOMPARE(esp8266_erase_size(0x3000, 64 * 4096), 51u * 4096);
    }

    // Files are read before the port is touched.
    void write_flash_refuses_files_that_cannot_be_images_data() {
        // "DIR" in a path is replaced by the temporary directory, which holds a FIFO with no
        // writer and an 8192-byte app.bin.
        QTest::addColumn<QString>("path");
        QTest::addColumn<quint32>("address");
        QTest::addColumn<QString>("message");
        QTest::newRow("endless device") << "/dev/zero" << 0u << "it is a device";
        QTest::newRow("directory") << "DIR" << 0u << "it is a directory";
        QTest::newRow("pipe nobody writes to") << "DIR/fifo" << 0u << "it gave no data";
        QTest::newRow("past the largest flash")
            << "DIR/app.bin" << 0xFFFFF000u << "(8192 bytes) does not fit at address 0xfffff000";
    }
    void write_flash_refuses_files_that_cannot_be_images() {
        QFETCH(QString, path);
        QFETCH(quint32, address);
        QFETCH(QString, message);
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        QVERIFY(::mkfifo(dir.filePath("fifo").toLocal8Bit().constData(), 0600) == 0);
        QFile app(dir.filePath("app.bin"));
        QVERIFY(app.open(QIODevice::WriteOnly));
        app.write(QByteArray(8192, '\x42'));
        app.close();
        path.replace("DIR", dir.path());

        WriteFlashOptions write;
        write.images = {{address, path.toStdString()}};
        std::ostringstream out;
        EsptoolProgressLines progress(out, false);
        try {
            // Default connection options: the failure must come from reading the files, so no
            // verification line may ever be printed.
            write_flash(ConnectOptions{}, write, progress, out);
            QFAIL("no error");
        } catch (const FatalError& failure) {
            QVERIFY2(QString(failure.what()).contains(message), failure.what());
        }
        QVERIFY(!QString::fromStdString(out.str()).contains("Hash of data verified"));
    }

    // Inputs that could grow without end or never finish: refused, and
    // within generous time, whether they are images or argument files.
    void unbounded_inputs_are_refused_data() {
        QTest::addColumn<bool>("argument_file");
        QTest::addColumn<QString>("source");
        QTest::addColumn<quint32>("address");
        QTest::addColumn<QString>("message");
        // Argument files must be regular files of at most 1 MiB. Image files are limited by the
        // flash room at their address and by time.
        QTest::newRow("argument file: FIFO") << true << "fifo" << 0u << "not a regular file";
        QTest::newRow("argument file: endless pipe")
            << true << "endless pipe" << 0u << "not a regular file";
        QTest::newRow("argument file: device") << true << "/dev/zero" << 0u << "not a regular file";
        QTest::newRow("argument file: 2 MiB") << true << "2 MiB file" << 0u << "larger than 1 MiB";
        QTest::newRow("image: FIFO nobody writes to") << false << "fifo" << 0u << "it gave no data";
        QTest::newRow("image: endless pipe")
            << false << "endless pipe" << 0x0FF00000u
            << "(more than 1048576 bytes) does not fit at address 0x0ff00000";
        QTest::newRow("image: slow pipe")
            << false << "slow pipe" << 0u << "did not arrive within 1 second ";
        QTest::newRow("image: 4000 MB file, from its size")
            << false << "4000 MB file" << 0u << "(4000000000 bytes) does not fit";
        QTest::newRow("image: 2 MiB file near the end of the largest flash")
            << false << "2 MiB file" << 0x0FF00000u << "(2097152 bytes) does not fit";
    }

    void unbounded_inputs_are_refused() {
        QFETCH(bool, argument_file);
        QFETCH(QString, source);
        QFETCH(quint32, address);
        QFETCH(QString, message);
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        // Row sources other than the named kinds, such as /dev/zero, are used as paths as they
        // stand.
        std::string path = source.toStdString();
        std::unique_ptr<PipeFeeder> feeder;
        if (source == "fifo") {
            path = dir.filePath("fifo").toStdString();
            QVERIFY(::mkfifo(path.c_str(), 0600) == 0);
        } else if (source.endsWith("pipe")) {
            const bool slow = source == "slow pipe";
            // An endless pipe gets 64 KiB chunks with no pause; a slow one gets 1 byte every 50
            // ms.
            feeder = std::make_unique<PipeFeeder>(slow ? 1 : 64 * 1024,
                                                  std::chrono::milliseconds(slow ? 50 : 0));
            path = feeder->path();
        } else if (source.endsWith("file")) {
            // Sparse: its size is there, its bytes need not be.
            path = dir.filePath("big.bin").toStdString();
            const off_t size = source.startsWith("4000") ? 4'000'000'000 : 2 * 1024 * 1024;
            QFile file(QString::fromStdString(path));
            QVERIFY(file.open(QIODevice::WriteOnly));
            // ftruncate sets the size without writing the bytes, so the 4000 MB file takes no real
            // disk space.
            QVERIFY(::ftruncate(file.handle(), size) == 0);
        }

        QElapsedTimer clock;
        clock.start();
        std::ostringstream out;
        try {
            if (argument_file) {
                // "@" marks an argument file, and "chip_id" is an ordinary argument after it.
                expand_argument_files({"@" + path, "chip_id"}, out);
            } else {
                // The row texts tie the second duration to the "within 1 second" refusal.
                open_image_file(path, address,
                                ImageReadLimits{std::chrono::seconds(5), std::chrono::seconds(1)});
            }
            QFAIL("no error");
        } catch (const FatalError& failure) {
            QVERIFY2(QString(failure.what()).contains(message), failure.what());
        }
        // Every case must end well inside 30 s, however the source behaves.
        QVERIFY2(clock.elapsed() < 30000, "does not hang");
        // A refused input must not print anything before it fails.
        QVERIFY(out.str().empty());
    }

    void image_read_from_a_pipe_until_its_writer_closes() {
        int ends[2];
        QVERIFY(::pipe(ends) == 0);
        // 300 KiB is more than a pipe's buffer usually holds, so the writer blocks until
        // open_image_file reads, and both sides must run at the same time.
        const QByteArray image(300 * 1024, '\x5A');
        std::thread writer([&] {
            qsizetype sent = 0;
            while (sent < image.size()) {
                const ssize_t count = ::write(ends[1], image.constData() + sent,
                                              static_cast<std::size_t>(image.size() - sent));
                if (count <= 0) {
                    break;
                }
                sent += count;
            }
            ::close(ends[1]);
        });
        const auto source = open_image_file("/dev/fd/" + std::to_string(ends[0]), 0x10000);
        const QByteArray read = source->read(0, source->size());
        // Joined only after the read, because the writer cannot finish until the read has drained
        // the pipe.
        writer.join();
        ::close(ends[0]);
        QCOMPARE(read, image);
    }
};

// Runs the tests without a GUI application. The .moc include is needed because a Q_OBJECT class is
// defined in this .cpp file.
QTEST_GUILESS_MAIN(EsptoolLayers)
#include "test_esptool_layers.moc"
