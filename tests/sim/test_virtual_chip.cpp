// The simulated chip's own checks, seen through its pseudo-terminal by a
// small SLIP client, as any host would see them.

#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>
#include <zlib.h>

#include <QCryptographicHash>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <chrono>
#include <cstring>
#include <optional>

#include "sim/virtual_chip.h"
#include "xtensa_echo_flash.h"
#include "xtensa_esp32_program.h"
#include "xtensa_esp32s3_program.h"

using Bytes = std::vector<std::uint8_t>;
// Registering the type lets Bytes be a QTest column type. Console and Fault are registered the
// same way just below.
Q_DECLARE_METATYPE(Bytes)

Q_DECLARE_METATYPE(vchip::Console)
Q_DECLARE_METATYPE(vchip::Fault)

namespace {

// This default bounds every wait: poll for input, poll for writability, and the hangup check.
constexpr int kReplyTimeoutMs = 3000;
// Reading this address returns a per-chip value. The detection rows list it per chip, for example
// 9 for the ESP32-S3.
constexpr std::uint32_t kChipDetectMagic = 0x40001000;
// These are the same 36 bytes Host::sync builds, kept here for tests that send a sync through
// command with a short timeout.
const std::vector<std::uint8_t> kSyncPayload = [] {
    std::vector<std::uint8_t> payload = {0x07, 0x07, 0x12, 0x20};
    payload.resize(36, 0x55);
    return payload;
}();

// Appends the value least significant byte first, the byte order every word in the packets uses.
void put32(Bytes& out, std::uint32_t value) {
    for (int i = 0; i < 4; ++i)
        out.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
}

// Concatenates the values as 4-byte little-endian words: words({1, 2}) is 01 00 00 00 02 00 00 00.
Bytes words(std::initializer_list<std::uint32_t> values) {
    Bytes out;
    for (auto value : values)
        put32(out, value);
    return out;
}

// Reads a little-endian word starting at `at`. The caller ensures bytes at through at+3 exist.
std::uint32_t get32(const Bytes& bytes, std::size_t at) {
    return bytes[at] | (bytes[at + 1] << 8) | (bytes[at + 2] << 16) |
           (std::uint32_t{bytes[at + 3]} << 24);
}

// XOR of all bytes, seeded with 0xEF, goes in the check field of data packets. Tests make a bad
// one with `^ 1`.
std::uint8_t checksum(const Bytes& data) {
    std::uint8_t sum = 0xEF;
    for (auto byte : data)
        sum ^= byte;
    return sum;
}

// This produces zlib-format output at level 9. The buffer is sized by compressBound for the worst
// case, then shrunk to the length compress2 reports.
Bytes deflate(const Bytes& data) {
    uLongf size = compressBound(static_cast<uLong>(data.size()));
    Bytes out(size);
    compress2(out.data(), &size, data.data(), static_cast<uLong>(data.size()), 9);
    out.resize(size);
    return out;
}

// Returns the 32 lowercase hex characters that tests compare with the first 32 data bytes of an
// MD5 reply.
QByteArray md5_hex(const Bytes& data) {
    return QCryptographicHash::hash(
               QByteArrayView(reinterpret_cast<const char*>(data.data()), data.size()),
               QCryptographicHash::Md5)
        .toHex();
}

// Each byte takes one linear congruential step and keeps bits 16 to 23 of the state. The same
// length and seed always give the same bytes, so a test can regenerate what it wrote.
Bytes pattern(std::size_t length, std::uint32_t seed) {
    Bytes out(length);
    for (auto& byte : out) {
        seed = seed * 1103515245 + 12345;
        byte = static_cast<std::uint8_t>(seed >> 16);
    }
    return out;
}

// value is the word at packet bytes 4 to 7. data is everything after byte 8, including the
// trailing status bytes status_of reads.
struct Reply {
    std::uint8_t opcode = 0;
    std::uint32_t value = 0;
    Bytes data;
};

// A host on the other end of the line: SLIP framing, every read time-limited.
class Host {
  public:
    // The port is opened non-blocking, so every read waits in poll with a timeout. Raw mode keeps
    // the terminal layer from translating any byte. On failure fd_ stays -1 and is_open reports
    // it.
    explicit Host(const std::string& path) {
        fd_ = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
        if (fd_ < 0)
            return;
        termios settings{};
        ::tcgetattr(fd_, &settings);
        ::cfmakeraw(&settings);
        ::cfsetspeed(&settings, B115200);
        ::tcsetattr(fd_, TCSANOW, &settings);
    }
    ~Host() {
        if (fd_ >= 0)
            ::close(fd_);
    }
    bool is_open() const { return fd_ >= 0; }

    // This changes only the host side's speed. Tests call it after the chip has acknowledged a
    // change at the old rate.
    void set_baud(speed_t speed) {
        termios settings{};
        ::tcgetattr(fd_, &settings);
        ::cfsetspeed(&settings, speed);
        ::tcsetattr(fd_, TCSANOW, &settings);
    }

    // The packet is a 0x00 direction byte, the opcode, a 16-bit little-endian data length, the
    // 32-bit check word, then the data. SLIP then escapes 0xC0 as DB DC and 0xDB as DB DD, and
    // wraps the result in 0xC0 delimiters.
    void send(std::uint8_t opcode, const Bytes& data, std::uint32_t check = 0) {
        Bytes packet = {0x00, opcode, static_cast<std::uint8_t>(data.size()),
                        static_cast<std::uint8_t>(data.size() >> 8)};
        put32(packet, check);
        packet.insert(packet.end(), data.begin(), data.end());
        Bytes wire = {0xC0};
        for (auto byte : packet) {
            if (byte == 0xC0) {
                wire.insert(wire.end(), {0xDB, 0xDC});
            } else if (byte == 0xDB) {
                wire.insert(wire.end(), {0xDB, 0xDD});
            } else {
                wire.push_back(byte);
            }
        }
        wire.push_back(0xC0);
        // Wire bytes, escapes and delimiters included, are counted when the frame is built.
        // link_stats compares these counts with the chip's.
        wire_sent_ += wire.size();
        std::size_t sent = 0;
        // The loop handles partial writes. EAGAIN waits for room up to the reply timeout, and a
        // timeout or any other error gives up on the rest without reporting it.
        while (sent < wire.size()) {
            const ssize_t n = ::write(fd_, wire.data() + sent, wire.size() - sent);
            if (n > 0) {
                sent += static_cast<std::size_t>(n);
            } else if (errno == EAGAIN) {
                pollfd watch{fd_, POLLOUT, 0};
                if (::poll(&watch, 1, kReplyTimeoutMs) <= 0)
                    return;
            } else {
                return;
            }
        }
    }

    // Unframed bytes go to the uploaded programs, which speak their own protocol. The single write
    // must take every byte or the test fails.
    void send_raw(const Bytes& bytes) {
        wire_sent_ += bytes.size();
        QCOMPARE(::write(fd_, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
    }

    // Raw bytes until `count` have come or the line is quiet for quiet_ms.
    Bytes read_raw(std::size_t count, int quiet_ms = kReplyTimeoutMs) {
        // The loop body is empty: fill does the work, one read per pass. The result can be longer
        // than count if the last read overshot, or shorter if the line went quiet first.
        while (pending_.size() < count && fill(quiet_ms)) {
        }
        Bytes out;
        out.swap(pending_);
        return out;
    }

    // Raw bytes up to and including `end`; what came when it does not.
    QByteArray text_until(const QByteArray& end, int timeout_ms = kReplyTimeoutMs) {
        // Each pass moves pending_ into text and stops once end appears, the deadline passes, or
        // the line stays quiet for the remaining time. Bytes after end that arrived in the same
        // read stay in the returned text.
        QByteArray text;
        const auto deadline =
            std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
        while (!text.contains(end)) {
            text.append(reinterpret_cast<const char*>(pending_.data()),
                        static_cast<qsizetype>(pending_.size()));
            pending_.clear();
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                deadline - std::chrono::steady_clock::now());
            if (text.contains(end) || left.count() <= 0 || !fill(static_cast<int>(left.count())))
                break;
        }
        return text;
    }

    // Raw bytes until the line is quiet for quiet_ms; stops on a hangup.
    Bytes drain(int quiet_ms) {
        Bytes out;
        // This stops at the first quiet period of quiet_ms, or when fill fails on end of file or
        // error.
        while (fill(quiet_ms)) {
            out.insert(out.end(), pending_.begin(), pending_.end());
            pending_.clear();
        }
        return out;
    }

    // The next non-empty frame; bytes outside frames are skipped.
    std::optional<Bytes> frame(int timeout_ms = kReplyTimeoutMs) {
        // The decoder state, in_frame_, escape_ and frame_, lives in the object, so a frame split
        // across reads or across calls resumes where it stopped. Before the first delimiter, every
        // byte is discarded, for example a boot log.
        const auto deadline =
            std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
        while (true) {
            while (!pending_.empty()) {
                const std::uint8_t byte = pending_.front();
                pending_.erase(pending_.begin());
                if (!in_frame_) {
                    in_frame_ = byte == 0xC0;
                    continue;
                }
                if (escape_) {
                    // An escape byte is decoded as 0xC0 after DC; any other byte after an escape
                    // becomes 0xDB.
                    frame_.push_back(byte == 0xDC ? 0xC0 : 0xDB);
                    escape_ = false;
                } else if (byte == 0xDB) {
                    escape_ = true;
                } else if (byte == 0xC0) {
                    // A delimiter with nothing collected, for example the opening 0xC0 of the next
                    // frame, is skipped, so empty frames are never returned.
                    if (!frame_.empty()) {
                        Bytes done;
                        done.swap(frame_);
                        return done;
                    }
                } else {
                    frame_.push_back(byte);
                }
            }
            // The whole call shares one deadline, so a frame that trickles in byte by byte still
            // cannot wait past timeout_ms.
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                deadline - std::chrono::steady_clock::now());
            if (left.count() <= 0 || !fill(static_cast<int>(left.count())))
                return std::nullopt;
        }
    }

    // The reply to a request: frames too short for a header, or answering
    // another request, are skipped.
    std::optional<Reply> command(std::uint8_t opcode, const Bytes& data, std::uint32_t check = 0,
                                 int timeout_ms = kReplyTimeoutMs) {
        // Up to 100 replies to other requests are skipped, such as leftover sync answers, so a
        // stale answer is never taken for this request. Each wait restarts the timeout, so the
        // total can exceed timeout_ms.
        send(opcode, data, check);
        for (int skipped = 0; skipped < 100; ++skipped) {
            auto answer = reply(timeout_ms);
            if (!answer || answer->opcode == opcode)
                return answer;
        }
        return std::nullopt;
    }

    std::optional<Reply> reply(int timeout_ms = kReplyTimeoutMs) {
        while (auto packet = frame(timeout_ms)) {
            // Replies need at least the 8-byte header and a 0x01 direction byte, so echoes or
            // stray frames are passed over.
            if (packet->size() < 8 || (*packet)[0] != 0x01)
                continue;
            Reply reply;
            reply.opcode = (*packet)[1];
            reply.value = get32(*packet, 4);
            reply.data.assign(packet->begin() + 8, packet->end());
            return reply;
        }
        return std::nullopt;
    }

    // Only the first answer is returned. The chip answers a sync eight times, and bench reads the
    // other seven.
    std::optional<Reply> sync() {
        Bytes pattern = {0x07, 0x07, 0x12, 0x20};
        pattern.insert(pattern.end(), 32, 0x55);
        return command(0x08, pattern);
    }

    // Raw bytes written and read so far, framing included.
    std::uint64_t wire_sent() const { return wire_sent_; }
    std::uint64_t wire_received() const { return wire_received_; }

    // This waits up to the reply timeout for input. A hangup or error event counts as gone, and so
    // does a read failing with EIO. If a byte is available, the read consumes it and the port
    // counts as still there.
    bool hung_up() {
        pollfd watch{fd_, POLLIN, 0};
        ::poll(&watch, 1, kReplyTimeoutMs);
        if (watch.revents & (POLLHUP | POLLERR))
            return true;
        std::uint8_t byte;
        return ::read(fd_, &byte, 1) < 0 && errno == EIO;
    }

  private:
    // This is one read of up to 4096 bytes, appended to pending_. It returns false on timeout, on
    // a non-input event, at end of file, or on a read error.
    bool fill(int timeout_ms) {
        pollfd watch{fd_, POLLIN, 0};
        if (::poll(&watch, 1, timeout_ms) <= 0 || !(watch.revents & POLLIN))
            return false;
        std::uint8_t buffer[4096];
        const ssize_t n = ::read(fd_, buffer, sizeof buffer);
        if (n <= 0)
            return false;
        pending_.insert(pending_.end(), buffer, buffer + n);
        wire_received_ += static_cast<std::uint64_t>(n);
        return true;
    }

    int fd_ = -1;
    std::uint64_t wire_sent_ = 0;
    std::uint64_t wire_received_ = 0;
    // Bytes read but not yet consumed by a frame or a raw read.
    Bytes pending_;
    // The frame being decoded, kept between calls.
    Bytes frame_;
    bool in_frame_ = false;
    bool escape_ = false;
};

bool is_esp8266(const std::string& chip) {
    return chip == "esp8266";
}
// Only chips other than the ESP32 and ESP8266 expect a fifth word in a begin request. The
// short-begin and long-begin rows show the wrong count is refused with 0x05.
bool has_encrypt_word(const std::string& chip) {
    return chip != "esp32" && !is_esp8266(chip);
}
// The ESP8266 appends 2 status bytes to a reply's data; the others append 4.
int status_length(const std::string& chip) {
    return is_esp8266(chip) ? 2 : 4;
}

// Status bytes are the last of the data: (status, error); (-1, -1) when
// nothing usable came back.
std::pair<int, int> status_of(const std::optional<Reply>& reply, const std::string& chip) {
    // Status and error are the first two of the trailing status bytes. For an ESP32 reply with
    // data 00 00 00 00, at is 0 and the result is (0, 0).
    const auto length = static_cast<std::size_t>(status_length(chip));
    if (!reply || reply->data.size() < length)
        return {-1, -1};
    const std::size_t at = reply->data.size() - length;
    return {reply->data[at], reply->data[at + 1]};
}

// The words are total size, block count, block size and flash offset, plus a zero fifth word where
// has_encrypt_word says the chip takes one.
Bytes begin_payload(const std::string& chip, std::uint32_t size, std::uint32_t blocks,
                    std::uint32_t block_size, std::uint32_t offset) {
    Bytes payload = words({size, blocks, block_size, offset});
    if (has_encrypt_word(chip))
        put32(payload, 0);
    return payload;
}

// The four header words are block length, sequence number and two zeros. The block's checksum is
// not here; callers pass it as the packet's check word.
Bytes data_payload(const Bytes& block, std::uint32_t sequence) {
    Bytes payload = words({static_cast<std::uint32_t>(block.size()), sequence, 0, 0});
    payload.insert(payload.end(), block.begin(), block.end());
    return payload;
}

// A program built for the tests, as MEM_BEGIN/MEM_DATA/MEM_END take it.
struct UploadedProgram {
    Bytes text;
    Bytes data;
    std::uint32_t text_start = 0;
    std::uint32_t data_start = 0;
    std::uint32_t entry = 0;
};

// The macro builds from a generated header's symbols. text is copied whole, while data is cut to
// data_size.
#define UPLOADED(name)                                                                 \
    UploadedProgram {                                                                  \
        Bytes(name::text, name::text + sizeof name::text),                             \
            Bytes(name::data, name::data + name::data_size), name::program_text_start, \
            name::program_data_start, name::program_entry                              \
    }

// base is the SPI controller's address and the other fields are offsets from it. A miso_dlen of 0
// marks the ESP8266, which the flash-id test handles by writing base + 0x20 instead.
struct SpiLayout {
    std::uint32_t base, usr, usr2, miso_dlen, w0;
};

SpiLayout spi_layout(const std::string& chip) {
    if (chip == "esp8266")
        return {0x60000200, 0x1C, 0x24, 0, 0x40};
    if (chip == "esp32")
        return {0x3FF42000, 0x1C, 0x24, 0x2C, 0x80};
    if (chip == "esp32s2")
        return {0x3F402000, 0x18, 0x20, 0x28, 0x58};
    if (chip == "esp32c6" || chip == "esp32h2")
        return {0x60003000, 0x18, 0x20, 0x28, 0x58};
    // Any chip not named above gets this layout, including the ESP32-S3, C2 and C3.
    return {0x60002000, 0x18, 0x20, 0x28, 0x58};
}

}  // namespace

Q_DECLARE_METATYPE(UploadedProgram)

class TestVirtualChip : public QObject {
    Q_OBJECT

  private:
    struct Bench {
        // dir is declared first so it is destroyed last, after host and chip are gone, and the
        // flash file and links outlive them.
        QTemporaryDir dir;
        std::unique_ptr<vchip::VirtualChip> chip;
        std::unique_ptr<Host> host;
        QString flash_file() const { return dir.filePath("flash.bin"); }
    };

    // A started chip and a host that has opened its port (and synced).
    static std::unique_ptr<Bench> bench(const std::string& chip_name, vchip::Fault fault = {},
                                        bool sync = true, bool baud_model = false) {
        vchip::Options options;
        options.chip = chip_name;
        options.fault = fault;
        options.baud_model = baud_model;
        return bench_with(options, sync);
    }

    // As bench(), with every option the caller's; links and sysfs entries
    // named "@/..." land in the bench's folder.
    static std::unique_ptr<Bench> bench_with(vchip::Options options, bool sync = true) {
        auto setup = std::make_unique<Bench>();
        const auto in_folder = [&](std::string& path) {
            if (path.rfind("@/", 0) == 0)
                path = setup->dir.filePath(QString::fromStdString(path.substr(2))).toStdString();
        };
        in_folder(options.link);
        in_folder(options.reappear_link);
        in_folder(options.usb_sysfs);
        options.flash_file = setup->flash_file().toStdString();
        setup->chip = std::make_unique<vchip::VirtualChip>(options);
        setup->chip->start();
        setup->host = std::make_unique<Host>(setup->chip->port_path());
        // After a successful sync, the seven remaining sync answers are read so that later replies
        // start clean.
        if (sync && setup->host->sync()) {
            for (int i = 0; i < 7; ++i)
                setup->host->reply();
        }
        return setup;
    }

    static void write_image(Host& host, const std::string& chip, std::uint32_t offset,
                            const Bytes& image, bool compressed) {
        // Blocks are 0x400 bytes. Uncompressed blocks are padded with 0xFF, and size is the exact
        // image length: 5000 bytes make 5 blocks, the last with 904 data bytes. Compressed, size
        // is the image rounded up to whole blocks (70000 → 70656), while the block count comes
        // from the compressed stream.
        constexpr std::uint32_t kBlock = 0x400;
        const Bytes stream = compressed ? deflate(image) : image;
        const auto blocks = static_cast<std::uint32_t>((stream.size() + kBlock - 1) / kBlock);
        const std::uint32_t size =
            compressed ? static_cast<std::uint32_t>((image.size() + kBlock - 1) / kBlock * kBlock)
                       : static_cast<std::uint32_t>(image.size());
        const auto begun = host.command(compressed ? 0x10 : 0x02,
                                        begin_payload(chip, size, blocks, kBlock, offset));
        // A failed check here returns only from this helper. Callers that continue afterwards
        // check QTest::currentTestFailed.
        QVERIFY(begun);
        QCOMPARE(status_of(begun, chip), std::make_pair(0, 0));
        // Sequence numbers start at 0, one per block, in order.
        for (std::uint32_t i = 0; i < blocks; ++i) {
            Bytes block(stream.begin() + i * kBlock,
                        stream.begin() + std::min<std::size_t>(stream.size(), (i + 1) * kBlock));
            if (!compressed)
                block.resize(kBlock, 0xFF);
            const auto written =
                host.command(compressed ? 0x11 : 0x03, data_payload(block, i), checksum(block));
            QVERIFY(written);
            QCOMPARE(status_of(written, chip), std::make_pair(0, 0));
        }
    }

  private slots:
    void sync_is_answered_eight_times_data() {
        QTest::addColumn<QString>("chip");
        for (const char* chip : {"esp32", "esp32s3", "esp32c3", "esp8266"})
            QTest::newRow(chip) << chip;
    }
    // The bench is started without a sync so this test sees all the answers itself. Each extra
    // answer must arrive within 300 ms, carry the sync opcode and a nonzero value, and hold
    // nothing but status bytes.
    void sync_is_answered_eight_times() {
        QFETCH(QString, chip);
        auto setup = bench(chip.toStdString(), {}, false);
        QVERIFY(setup->host->is_open());
        QVERIFY(setup->host->sync());
        int replies = 1;
        while (auto more = setup->host->reply(300)) {
            QCOMPARE(more->opcode, std::uint8_t{0x08});
            QVERIFY(more->value != 0);
            QCOMPARE(static_cast<int>(more->data.size()), status_length(chip.toStdString()));
            ++replies;
        }
        QCOMPARE(replies, 8);
    }

    // A security_info_length of -1 means the chip refuses the security-info request. A chip_id of
    // -1 means the id is not checked.
    void detection_data() {
        QTest::addColumn<QString>("chip");
        QTest::addColumn<quint32>("magic");
        QTest::addColumn<int>("security_info_length");  // -1: command unsupported
        QTest::addColumn<int>("chip_id");
        QTest::newRow("esp8266") << "esp8266" << 0xFFF0C101u << -1 << -1;
        QTest::newRow("esp32") << "esp32" << 0x00F01D83u << -1 << -1;
        QTest::newRow("esp32s2") << "esp32s2" << 0x000007C6u << 12 << -1;
        QTest::newRow("esp32s3") << "esp32s3" << 0x00000009u << 20 << 9;
        QTest::newRow("esp32c2") << "esp32c2" << 0x6F51306Fu << 20 << 12;
        QTest::newRow("esp32c3") << "esp32c3" << 0x1B31506Fu << 20 << 5;
        QTest::newRow("esp32c6") << "esp32c6" << 0x2CE0806Fu << 20 << 13;
        QTest::newRow("esp32h2") << "esp32h2" << 0xD7B73E80u << 20 << 16;
    }
    // Security info must be exactly the info bytes plus status bytes, and the chip id is the word
    // at data offset 12. A refusal must come back as status 1, error 0x05.
    void detection() {
        QFETCH(QString, chip);
        QFETCH(quint32, magic);
        QFETCH(int, security_info_length);
        QFETCH(int, chip_id);
        const std::string name = chip.toStdString();
        auto setup = bench(name);
        const auto read = setup->host->command(0x0A, words({kChipDetectMagic}));
        QVERIFY(read);
        QCOMPARE(read->value, magic);
        QCOMPARE(status_of(read, name), std::make_pair(0, 0));

        const auto info = setup->host->command(0x14, {});
        QVERIFY(info);
        QCOMPARE(info->opcode, std::uint8_t{0x14});
        if (security_info_length < 0) {
            QCOMPARE(status_of(info, name), std::make_pair(1, 0x05));
            return;
        }
        QCOMPARE(static_cast<int>(info->data.size()), security_info_length + status_length(name));
        QCOMPARE(status_of(info, name), std::make_pair(0, 0));
        if (chip_id >= 0)
            QCOMPARE(static_cast<int>(get32(info->data, 12)), chip_id);
    }

    void flash_id_through_spi_registers_data() {
        QTest::addColumn<QString>("chip");
        for (const char* chip : {"esp8266", "esp32", "esp32s2", "esp32c3", "esp32h2"}) {
            QTest::newRow(chip) << chip;
        }
    }
    // write_reg writes through the register-write request with mask 0xFFFFFFFF and delay 0, and
    // succeeds only on status (0, 0).
    void flash_id_through_spi_registers() {
        QFETCH(QString, chip);
        const std::string name = chip.toStdString();
        auto setup = bench(name);
        Host& host = *setup->host;
        const SpiLayout spi = spi_layout(name);
        const auto write_reg = [&](std::uint32_t address, std::uint32_t value) {
            const auto reply = host.command(0x09, words({address, value, 0xFFFFFFFF, 0}));
            return reply && status_of(reply, name) == std::make_pair(0, 0);
        };
        // RDID: 24 bits in, no address, as a client drives it.
        if (is_esp8266(name)) {
            // The ESP8266 takes the bit count, 24 minus 1, shifted into bits 8 and up of base +
            // 0x20. The others take 23 in their miso_dlen register.
            QVERIFY(write_reg(spi.base + 0x20, 23u << 8));
        } else {
            QVERIFY(write_reg(spi.base + spi.miso_dlen, 23));
        }
        QVERIFY(write_reg(spi.base + spi.usr, 0x90000000));
        QVERIFY(write_reg(spi.base + spi.usr2, 0x7000009F));
        QVERIFY(write_reg(spi.base + spi.w0, 0));
        // Bit 18 of the base register starts the command. The read that follows checks that the
        // chip has already cleared it when the next request is answered.
        QVERIFY(write_reg(spi.base, 1u << 18));
        const auto done = host.command(0x0A, words({spi.base}));
        QVERIFY(done);
        QCOMPARE(done->value & (1u << 18), 0u);
        const auto id = host.command(0x0A, words({spi.base + spi.w0}));
        QVERIFY(id);
        QCOMPARE(id->value, 0x1640EFu);  // Winbond, 4 MB
        // The id read through the registers must match the one the chip reports directly.
        QCOMPARE(setup->chip->flash_id(), 0x1640EFu);
    }

    // Each row names a chip, a request built in rejected_requests, and the error byte expected
    // with status 1.
    void rejected_requests_data() {
        QTest::addColumn<QString>("chip");
        QTest::addColumn<QString>("request");
        QTest::addColumn<int>("error");
        QTest::newRow("bad checksum") << "esp32s3"
                                      << "bad-checksum" << 0x07;
        QTest::newRow("wrong sequence") << "esp32s3"
                                        << "skip-sequence" << 0x01;
        QTest::newRow("data without begin") << "esp32"
                                            << "data-without-begin" << 0x01;
        QTest::newRow("begin beyond flash") << "esp32c3"
                                            << "beyond-flash" << 0x01;
        QTest::newRow("md5 beyond flash") << "esp32"
                                          << "md5-beyond-flash" << 0x01;
        QTest::newRow("unknown command") << "esp32c6"
                                         << "unknown" << 0x05;
        QTest::newRow("stub-only command on a ROM") << "esp32s3"
                                                    << "erase-flash" << 0x05;
        QTest::newRow("security info on ESP32") << "esp32"
                                                << "security-info" << 0x05;
        QTest::newRow("MD5 on ESP8266") << "esp8266"
                                        << "md5" << 0x05;
        QTest::newRow("begin without the fifth word") << "esp32s3"
                                                      << "short-begin" << 0x05;
        QTest::newRow("begin with a fifth word on ESP32") << "esp32"
                                                          << "long-begin" << 0x05;
        QTest::newRow("length field disagrees") << "esp32c3"
                                                << "length-mismatch" << 0x05;
        QTest::newRow("corrupt zlib stream") << "esp32h2"
                                             << "bad-zlib" << 0x0B;
        QTest::newRow("program over unerased flash") << "esp32"
                                                     << "unerased" << 0x08;
    }
    void rejected_requests() {
        QFETCH(QString, chip);
        QFETCH(QString, request);
        QFETCH(int, error);
        const std::string name = chip.toStdString();
        auto setup = bench(name);
        Host& host = *setup->host;
        const Bytes block(0x400, 0x5A);
        std::optional<Reply> reply;
        std::uint8_t opcode = 0;

        // Both rows open a two-block write at 0x10000. bad-checksum sends block 0 with its check
        // flipped (expects 0x07). skip-sequence sends a correct block numbered 1 before block 0
        // (expects 0x01).
        if (request == "bad-checksum" || request == "skip-sequence") {
            QCOMPARE(
                status_of(host.command(0x02, begin_payload(name, 0x800, 2, 0x400, 0x10000)), name),
                std::make_pair(0, 0));
            opcode = 0x03;
            const bool bad_sum = request == "bad-checksum";
            reply = host.command(opcode, data_payload(block, bad_sum ? 0 : 1),
                                 bad_sum ? checksum(block) ^ 1u : checksum(block));
        } else if (request == "data-without-begin") {
            opcode = 0x03;
            reply = host.command(opcode, data_payload(block, 0), checksum(block));
        } else if (request == "beyond-flash") {
            opcode = 0x02;
            // 0x3FF000 + 0x2000 = 0x401000, which runs past the end of the 4 MiB flash at
            // 0x400000. The MD5 row below uses the same range.
            reply = host.command(opcode, begin_payload(name, 0x2000, 8, 0x400, 0x3FF000));
        } else if (request == "md5-beyond-flash") {
            opcode = 0x13;
            reply = host.command(opcode, words({0x3FF000, 0x2000, 0, 0}));
        } else if (request == "unknown") {
            opcode = 0x55;
            reply = host.command(opcode, {});
        } else if (request == "erase-flash") {
            opcode = 0xD0;
            reply = host.command(opcode, {});
        } else if (request == "security-info") {
            opcode = 0x14;
            reply = host.command(opcode, {});
        } else if (request == "md5") {
            opcode = 0x13;
            reply = host.command(opcode, words({0, 0x1000, 0, 0}));
        } else if (request == "short-begin" || request == "long-begin") {
            opcode = 0x02;
            Bytes payload = words({0x400, 1, 0x400, 0x10000});
            if (request == "long-begin")
                put32(payload, 0);
            reply = host.command(opcode, payload);
        } else if (request == "length-mismatch") {
            opcode = 0x0A;
            // A register read normally carries one word; the second word makes the length disagree
            // with the request.
            reply = host.command(opcode, words({kChipDetectMagic, 0}));
        } else if (request == "bad-zlib") {
            QCOMPARE(
                status_of(host.command(0x10, begin_payload(name, 0x400, 1, 0x400, 0x10000)), name),
                std::make_pair(0, 0));
            opcode = 0x11;
            // 64 bytes of 0x42 are not a valid zlib stream, so the decompressing data request
            // fails with 0x0B.
            const Bytes junk(64, 0x42);
            reply = host.command(opcode, data_payload(junk, 0), checksum(junk));
        } else if (request == "unerased") {
            // Fill a sector with zeros, then program it again without an erase.
            const Bytes zeros(0x400, 0x00);
            // write_image's begin erases the sector before the zeros go in. The next begin
            // declares size 0, so it erases nothing, and the 0x5A block lands on zeros.
            write_image(host, name, 0x20000, zeros, false);
            QCOMPARE(status_of(host.command(0x02, begin_payload(name, 0, 1, 0x400, 0x20000)), name),
                     std::make_pair(0, 0));
            opcode = 0x03;
            reply = host.command(opcode, data_payload(block, 0), checksum(block));
        }
        QVERIFY(reply);
        QCOMPARE(reply->opcode, opcode);
        QCOMPARE(status_of(reply, name), std::make_pair(1, error));
    }

    // The esp32c6 row writes 0x3F0000 + 65536 = 0x400000, ending exactly at the end of the 4 MiB
    // flash. The 70000-byte row ends mid-block.
    void write_then_md5_data() {
        QTest::addColumn<QString>("chip");
        QTest::addColumn<bool>("compressed");
        QTest::addColumn<quint32>("offset");
        QTest::addColumn<int>("length");
        QTest::newRow("esp32 plain") << "esp32" << false << 0x1000u << 5000;
        QTest::newRow("esp32 compressed") << "esp32" << true << 0x10000u << 70000;
        QTest::newRow("esp32s3 plain") << "esp32s3" << false << 0x0u << 3072;
        QTest::newRow("esp32c6 compressed") << "esp32c6" << true << 0x3F0000u << 65536;
    }
    void write_then_md5() {
        QFETCH(QString, chip);
        QFETCH(bool, compressed);
        QFETCH(quint32, offset);
        QFETCH(int, length);
        const std::string name = chip.toStdString();
        auto setup = bench(name);
        // Half random, half runs, so compression has something to do.
        Bytes image = pattern(static_cast<std::size_t>(length) / 2, offset);
        image.resize(static_cast<std::size_t>(length), 0x00);
        write_image(*setup->host, name, offset, image, compressed);
        if (QTest::currentTestFailed())
            return;

        // MD5 over the whole written range gets an 8-second timeout because the chip hashes it
        // before replying.
        const auto md5 = setup->host->command(
            0x13, words({offset, static_cast<std::uint32_t>(length), 0, 0}), 0, 8000);
        QVERIFY(md5);
        QCOMPARE(status_of(md5, name), std::make_pair(0, 0));
        const QByteArray text(reinterpret_cast<const char*>(md5->data.data()), 32);
        QCOMPARE(text, md5_hex(image));

        const Bytes flash = setup->chip->flash_contents();
        QVERIFY(std::equal(image.begin(), image.end(), flash.begin() + offset));
        // The file is written through before the reply, not only at close.
        QFile file(setup->flash_file());
        QVERIFY(file.open(QIODevice::ReadOnly));
        const QByteArray stored = file.readAll();
        // The stored file is always the full 4 MiB (4 << 20) flash, so image bytes are found at
        // their flash offset.
        QCOMPARE(stored.size(), qsizetype{4 << 20});
        QVERIFY(std::equal(image.begin(), image.end(),
                           reinterpret_cast<const std::uint8_t*>(stored.constData()) + offset));
    }

    // The ESP8266 ROM's erase routine over-erases; a client's corrected size
    // must land on exactly the intended sectors.
    void begin_erases_its_region_data() {
        QTest::addColumn<QString>("chip");
        QTest::addColumn<quint32>("offset");
        QTest::addColumn<quint32>("size_sent");
        QTest::addColumn<quint32>("erased_end");
        // For the ESP32, the erase rounds up to whole 0x1000 sectors: 0x2000 + 0x1001 = 0x3001,
        // which ends at 0x4000.
        QTest::newRow("esp32, partial sector") << "esp32" << 0x2000u << 0x1001u << 0x4000u;
        QTest::newRow("esp32s3, whole chip") << "esp32s3" << 0x0u << 0x400000u << 0x400000u;
        // 5 sectors from sector 3: head 13, so ceil(5 / 2) sectors are asked for.
        QTest::newRow("esp8266, short run") << "esp8266" << 0x3000u << 0x3000u << 0x9000u;
        // 40 sectors from sector 3: 40 - 13 sectors are asked for.
        QTest::newRow("esp8266, long run") << "esp8266" << 0x3000u << 0x1B000u << 0x2B000u;
    }
    // The flash file is pre-filled with zeros, so erased bytes (0xFF) stand out from untouched
    // ones. The begin request sends 0 blocks, because only its erase matters here.
    void begin_erases_its_region() {
        QFETCH(QString, chip);
        QFETCH(quint32, offset);
        QFETCH(quint32, size_sent);
        QFETCH(quint32, erased_end);
        const std::string name = chip.toStdString();
        QTemporaryDir dir;
        const QString path = dir.filePath("flash.bin");
        {
            QFile file(path);
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write(QByteArray(4 << 20, '\0'));
        }
        vchip::Options options;
        options.chip = name;
        options.flash_file = path.toStdString();
        vchip::VirtualChip device(options);
        device.start();
        Host host(device.device_path());
        QVERIFY(host.sync());
        const auto begun =
            host.command(0x02, begin_payload(name, size_sent, 0, 0x400, offset), 0, 8000);
        QVERIFY(begun);
        QCOMPARE(status_of(begun, name), std::make_pair(0, 0));

        const Bytes flash = device.flash_contents();
        const auto erased = [&](std::size_t at) { return flash[at] == 0xFF; };
        // The check takes just four points: the byte before the region is not erased, the first
        // and last bytes are, and the first byte after the region is not, unless the region
        // reaches the end of the flash.
        if (offset > 0)
            QVERIFY(!erased(offset - 1));
        QVERIFY(erased(offset));
        QVERIFY(erased(erased_end - 1));
        if (erased_end < flash.size())
            QVERIFY(!erased(erased_end));
    }

    // The change request is answered at 115200, before the host switches. The next read only works
    // if the chip has also switched; 9 is the ESP32-S3's detection value.
    void baud_change_is_acknowledged_at_the_old_rate() {
        auto setup = bench("esp32s3");
        Host& host = *setup->host;
        const auto changed = host.command(0x0F, words({921600, 0}));
        QCOMPARE(status_of(changed, "esp32s3"), std::make_pair(0, 0));
        host.set_baud(B921600);
        const auto read = host.command(0x0A, words({kChipDetectMagic}));
        QVERIFY(read);
        QCOMPARE(read->value, 9u);
    }

    // Every byte is counted once, at the rate it crossed the line; modelled
    // flash time is kept apart from other waits.
    void link_stats_count_bytes_at_their_rate() {
        // The fourth argument turns on the timing model, which link_stats measures.
        auto setup = bench("esp32", {}, true, true);
        Host& host = *setup->host;
        // The ROM's 41 MHz idea of its clock turns the 944640 asked for into 921600.
        QCOMPARE(status_of(host.command(0x0F, words({944640, 0})), "esp32"), std::make_pair(0, 0));
        // Everything exchanged up to here crossed at 115200, including the sync and the
        // baud-change reply. The counts are snapshotted so the rest can be attributed to 921600.
        const std::uint64_t sent_slow = host.wire_sent();
        const std::uint64_t received_slow = host.wire_received();
        host.set_baud(B921600);
        write_image(host, "esp32", 0x1000, pattern(0x400, 3), false);

        // The stats must hold exactly two rates in the order they were used, with byte counts
        // matching the host's wire counts on both sides.
        const vchip::LinkStats stats = setup->chip->link_stats();
        QCOMPARE(stats.rates.size(), std::size_t{2});
        QCOMPARE(stats.rates[0].baud, 115200u);
        QCOMPARE(stats.rates[0].to_chip, sent_slow);
        QCOMPARE(stats.rates[0].from_chip, received_slow);
        QCOMPARE(stats.rates[1].baud, 921600u);
        QCOMPARE(stats.rates[1].to_chip, host.wire_sent() - sent_slow);
        QCOMPARE(stats.rates[1].from_chip, host.wire_received() - received_slow);
        // One 4 KiB sector erased, four pages programmed.
        QCOMPARE(stats.flash_busy, std::chrono::microseconds(45'000 + 4 * 700));
        QCOMPARE(stats.other_busy, std::chrono::microseconds(0));
    }

    // The flash write at 0x8000 is completed, and the begin at 0x9000 is left open before the host
    // closes the port.
    void reopening_resets_the_loader_and_keeps_flash() {
        auto setup = bench("esp32c3");
        const Bytes image = pattern(0x400, 7);
        write_image(*setup->host, "esp32c3", 0x8000, image, false);
        QCOMPARE(
            status_of(setup->host->command(0x02, begin_payload("esp32c3", 0x400, 1, 0x400, 0x9000)),
                      "esp32c3"),
            std::make_pair(0, 0));
        setup->host.reset();  // the client closes: next open is a fresh reset

        // Two sessions are opened in turn, so an open after an open also resets. In each, a data
        // block with no begin of its own is refused with 0x01.
        for (int session = 0; session < 2; ++session) {
            Host host(setup->chip->device_path());
            QVERIFY(host.sync());
            // The BEGIN of the last session is forgotten.
            const Bytes block(0x400, 0x11);
            const auto data = host.command(0x03, data_payload(block, 0), checksum(block));
            QVERIFY(data);
            QCOMPARE(status_of(data, "esp32c3"), std::make_pair(1, 0x01));
        }
        const Bytes flash = setup->chip->flash_contents();
        QVERIFY(std::equal(image.begin(), image.end(), flash.begin() + 0x8000));
    }

    // The ESP8266, ESP32 and ESP32-S3 run what MEM_END starts: the tests'
    // echo programs (tests/sim/xtensa/echo_flash.c, esp32_family.c)
    // uploaded over the line answer and write the flash.
    void runs_an_uploaded_program_data() {
        QTest::addColumn<QString>("chip");
        QTest::addColumn<UploadedProgram>("program");
        QTest::addColumn<int>("greeting");
        QTest::newRow("esp8266") << "esp8266" << UPLOADED(echo_flash) << 3;
        // "RDY", then the stack pointer and return address ENTRY found.
        QTest::newRow("esp32") << "esp32" << UPLOADED(esp32_program) << 11;
        QTest::newRow("esp32s3") << "esp32s3" << UPLOADED(esp32s3_program) << 11;
    }
    void runs_an_uploaded_program() {
        QFETCH(QString, chip);
        QFETCH(UploadedProgram, program);
        QFETCH(int, greeting);
        const std::string name = chip.toStdString();
        const auto setup = bench(name);
        Host& host = *setup->host;
        // The section is loaded as one block: memory begin with size, 1 block, block size equal to
        // size, and address; then memory data with sequence 0 and the section's checksum.
        const auto load = [&](std::uint32_t address, const Bytes& section) {
            const auto size32 = static_cast<std::uint32_t>(section.size());
            QCOMPARE(status_of(host.command(0x05, words({size32, 1, size32, address})), name),
                     std::make_pair(0, 0));
            QCOMPARE(
                status_of(host.command(0x07, data_payload(section, 0), checksum(section)), name),
                std::make_pair(0, 0));
        };
        load(program.text_start, program.text);
        load(program.data_start, program.data);
        // The end request's words are 0 and the entry point; the program starts after the reply.
        QCOMPARE(status_of(host.command(0x06, words({0, program.entry})), name),
                 std::make_pair(0, 0));
        // greeting is how many raw bytes the program sends first, 3 or 11. Only the first three
        // are checked, because the rest depend on the stack.
        const Bytes hello = host.read_raw(static_cast<std::size_t>(greeting));
        QCOMPARE(Bytes(hello.begin(), hello.begin() + std::min<std::size_t>(3, hello.size())),
                 (Bytes{'R', 'D', 'Y'}));
        // The program echoes "ping" back. After an 'E' request it answers 'e'; after a 'W' request
        // it answers 'w' and writes 0xDE 0xAD 0xBE 0xEF, which must show up at flash 0x10010.
        host.send_raw({'p', 'i', 'n', 'g'});
        QCOMPARE(host.read_raw(4), (Bytes{'p', 'i', 'n', 'g'}));
        host.send_raw({'E', 0x01, 0x00, 0x00});
        QCOMPARE(host.read_raw(1), Bytes{'e'});
        host.send_raw({'W', 0x01, 0x00, 0x10, 4, 0xDE, 0xAD, 0xBE, 0xEF});
        QCOMPARE(host.read_raw(1), Bytes{'w'});
        const Bytes flash = setup->chip->flash_contents();
        QCOMPARE(Bytes(flash.begin() + 0x10010, flash.begin() + 0x10014),
                 (Bytes{0xDE, 0xAD, 0xBE, 0xEF}));
    }

    void fault_silent_never_answers() {
        // With the silent fault, even the sync never gets a reply within 500 ms.
        auto setup = bench("esp32", {vchip::FaultKind::kSilent}, false);
        Bytes pattern = {0x07, 0x07, 0x12, 0x20};
        pattern.insert(pattern.end(), 32, 0x55);
        QVERIFY(!setup->host->command(0x08, pattern, 0, 500));
    }

    // The noise fault puts extra bytes on the line, including a boot log that must mention
    // "waiting for download". frame() drops bytes outside frames, so sync and a compressed write
    // still succeed.
    void fault_noise_leaves_a_careful_host_working() {
        auto setup = bench("esp32s3", {vchip::FaultKind::kNoise}, false);
        const Bytes log = setup->host->drain(200);
        const std::string text(log.begin(), log.end());
        QVERIFY(text.find("waiting for download") != std::string::npos);
        QVERIFY(setup->host->sync());
        while (setup->host->reply(300)) {
        }
        const Bytes image = pattern(2048, 3);
        write_image(*setup->host, "esp32s3", 0x10000, image, true);
        const Bytes flash = setup->chip->flash_contents();
        QVERIFY(std::equal(image.begin(), image.end(), flash.begin() + 0x10000));
    }

    // The MD5 reply must differ from the data sent, and exactly one flash byte must differ. So the
    // fault changes a stored byte, not just the reported hash.
    void fault_bad_md5_damages_one_byte() {
        auto setup = bench("esp32c3", {vchip::FaultKind::kBadMd5});
        const Bytes image = pattern(0x800, 5);
        write_image(*setup->host, "esp32c3", 0x10000, image, false);
        const auto md5 = setup->host->command(0x13, words({0x10000, 0x800, 0, 0}));
        QVERIFY(md5);
        QCOMPARE(status_of(md5, "esp32c3"), std::make_pair(0, 0));
        QVERIFY(QByteArray(reinterpret_cast<const char*>(md5->data.data()), 32) != md5_hex(image));
        const Bytes flash = setup->chip->flash_contents();
        int differing = 0;
        for (std::size_t i = 0; i < image.size(); ++i)
            differing += flash[0x10000 + i] != image[i];
        QCOMPARE(differing, 1);
    }

    // The second block arrives changed: refused for its checksum, taken when
    // sent again, and the flash holds both blocks as sent.
    void fault_corrupt_block_damages_one_block_once() {
        // corrupt_block(1) targets the second block, counting from 0. It is refused with checksum
        // error 0x07, then accepted unchanged when sent again with the same sequence number.
        auto setup = bench("esp32s3", vchip::Fault::corrupt_block(1));
        Host& host = *setup->host;
        QCOMPARE(status_of(host.command(0x02, begin_payload("esp32s3", 0x800, 2, 0x400, 0x10000)),
                           "esp32s3"),
                 std::make_pair(0, 0));
        const Bytes first = pattern(0x400, 7);
        const Bytes second = pattern(0x400, 8);
        QCOMPARE(status_of(host.command(0x03, data_payload(first, 0), checksum(first)), "esp32s3"),
                 std::make_pair(0, 0));
        QCOMPARE(
            status_of(host.command(0x03, data_payload(second, 1), checksum(second)), "esp32s3"),
            std::make_pair(1, 0x07));
        QCOMPARE(
            status_of(host.command(0x03, data_payload(second, 1), checksum(second)), "esp32s3"),
            std::make_pair(0, 0));
        const Bytes flash = setup->chip->flash_contents();
        QVERIFY(std::equal(first.begin(), first.end(), flash.begin() + 0x10000));
        QVERIFY(std::equal(second.begin(), second.end(), flash.begin() + 0x10400));
    }

    // After one accepted block the device drops. The second block is sent with send, not command,
    // because no reply comes. The begin erased 0x10400 and it was never programmed, so it reads
    // 0xFF.
    void fault_drop_after_unplugs_the_device() {
        auto setup = bench("esp32s3", vchip::Fault::drop_after_blocks(1));
        Host& host = *setup->host;
        QCOMPARE(status_of(host.command(0x02, begin_payload("esp32s3", 0x800, 2, 0x400, 0x10000)),
                           "esp32s3"),
                 std::make_pair(0, 0));
        const Bytes block(0x400, 0x33);
        const auto first = host.command(0x03, data_payload(block, 0), checksum(block));
        QVERIFY(first);
        QCOMPARE(status_of(first, "esp32s3"), std::make_pair(0, 0));
        host.send(0x03, data_payload(block, 1), checksum(block));
        QVERIFY(host.hung_up());
        QVERIFY(setup->chip->unplugged());
        QCOMPARE(setup->chip->flash_contents()[0x10000], std::uint8_t{0x33});
        QCOMPARE(setup->chip->flash_contents()[0x10400], std::uint8_t{0xFF});
        // Once unplugged, the device path is gone from the filesystem.
        QVERIFY(::access(setup->chip->device_path().c_str(), F_OK) != 0);
    }

    // Each row gives a chip, a console, a RAM address, and the console number expected in the low
    // byte of the word read there.
    void console_variable_names_the_console_data() {
        QTest::addColumn<QString>("chip");
        QTest::addColumn<vchip::Console>("console");
        QTest::addColumn<uint>("address");
        QTest::addColumn<uint>("number");
        QTest::newRow("esp32s3 uart") << "esp32s3" << vchip::Console::kUart << 0x3FCEF14Cu << 0u;
        QTest::newRow("esp32s3 usb-otg")
            << "esp32s3" << vchip::Console::kUsbOtg << 0x3FCEF14Cu << 3u;
        QTest::newRow("esp32s3 usb-serial-jtag")
            << "esp32s3" << vchip::Console::kUsbSerialJtag << 0x3FCEF14Cu << 4u;
        QTest::newRow("esp32s2 usb-otg")
            << "esp32s2" << vchip::Console::kUsbOtg << 0x3FFFFD14u << 2u;
        QTest::newRow("esp32c3 v0.4 usb-serial-jtag")
            << "esp32c3" << vchip::Console::kUsbSerialJtag << 0x3FCDF07Cu << 3u;
        QTest::newRow("esp32c6 usb-serial-jtag")
            << "esp32c6" << vchip::Console::kUsbSerialJtag << 0x4087F580u << 3u;
        QTest::newRow("esp32h2 usb-serial-jtag")
            << "esp32h2" << vchip::Console::kUsbSerialJtag << 0x4084FEFCu << 3u;
    }
    void console_variable_names_the_console() {
        QFETCH(QString, chip);
        QFETCH(vchip::Console, console);
        QFETCH(uint, address);
        QFETCH(uint, number);
        vchip::Options options;
        options.chip = chip.toStdString();
        options.console = console;
        auto setup = bench_with(options);
        const auto read = setup->host->command(0x0A, words({address}));
        QVERIFY(read);
        QCOMPARE(read->value & 0xFF, number);
    }

    // On USB-Serial/JTAG an unattended chip resets in the middle of a
    // whole-chip erase; the documented register sequence, and nothing
    // less, lets it finish.
    void usb_serial_jtag_watchdogs_bite_unless_turned_off_data() {
        QTest::addColumn<QString>("chip");
        QTest::addColumn<QString>("host_does");
        QTest::addColumn<bool>("survives");
        QTest::newRow("esp32s3, nothing") << "esp32s3"
                                          << "nothing" << false;
        QTest::newRow("esp32s3, writes without the keys") << "esp32s3"
                                                          << "no keys" << false;
        QTest::newRow("esp32s3, only the RTC watchdog") << "esp32s3"
                                                        << "rtc only" << false;
        QTest::newRow("esp32s3, the sequence") << "esp32s3"
                                               << "sequence" << true;
        QTest::newRow("esp32c6, nothing") << "esp32c6"
                                          << "nothing" << false;
        QTest::newRow("esp32c6, the sequence") << "esp32c6"
                                               << "sequence" << true;
    }
    // The protect registers take a key before the config registers accept writes, and are written
    // back to 0 afterwards. "no keys" does the writes with 0 as the key, and "rtc only" skips the
    // second block of writes.
    void usb_serial_jtag_watchdogs_bite_unless_turned_off() {
        QFETCH(QString, chip);
        QFETCH(QString, host_does);
        QFETCH(bool, survives);
        struct Layout {
            std::uint32_t config0, protect, swd_conf, auto_feed, swd_protect, swd_key;
        };
        const Layout layout =
            chip == "esp32s3"
                ? Layout{0x60008098, 0x600080B0, 0x600080B4, 1u << 31, 0x600080B8, 0x8F1D312A}
                : Layout{0x600B1C00, 0x600B1C18, 0x600B1C1C, 1u << 18, 0x600B1C20, 0x50D83AA1};
        vchip::Options options;
        options.chip = chip.toStdString();
        options.console = vchip::Console::kUsbSerialJtag;
        // This is longer than the 1000 ms watchdog timeout set below, so an unattended erase is
        // interrupted.
        options.flash_size = 1 << 20;  // erased in 2.4 s with the timing model
        options.baud_model = true;
        options.watchdog_timeout = std::chrono::milliseconds(1000);
        auto setup = bench_with(options);
        Host& host = *setup->host;
        const auto write = [&](std::uint32_t address, std::uint32_t value) {
            QCOMPARE(
                status_of(host.command(0x09, words({address, value, 0xFFFFFFFF, 0})), options.chip),
                std::make_pair(0, 0));
        };
        const std::string does = host_does.toStdString();
        if (does != "nothing") {
            const bool keys = does != "no keys";
            write(layout.protect, keys ? 0x50D83AA1 : 0);
            write(layout.config0, 0);
            write(layout.protect, 0);
            if (does != "rtc only") {
                write(layout.swd_protect, keys ? layout.swd_key : 0);
                write(layout.swd_conf, layout.auto_feed);
                write(layout.swd_protect, 0);
            }
        }
        // The begin covers the whole 1 MiB at offset 0 in 1024 blocks of 0x400, so its erase takes
        // the full modelled time. It is sent without waiting so the test can choose how long to
        // wait.
        host.send(0x02, begin_payload(options.chip, 1 << 20, 1024, 0x400, 0));
        if (survives) {
            QCOMPARE(status_of(host.reply(5000), options.chip), std::make_pair(0, 0));
            QCOMPARE(setup->chip->watchdog_resets(), 0);
            return;
        }
        // Reset before the erase ends: its reply never comes, and the chip
        // is out of download mode until the next reset.
        QTRY_COMPARE_WITH_TIMEOUT(setup->chip->watchdog_resets(), 1, 5000);
        QVERIFY(!host.reply(300));
        QVERIFY(!host.command(0x0A, words({0x40001000}), 0, 300));
    }

    // esptool's watchdog reset: stage 0 resets the system after CONFIG1
    // slow-clock ticks. Over USB-OTG the device goes with it.
    void watchdog_reset_follows_the_registers_data() {
        QTest::addColumn<vchip::Console>("console");
        QTest::newRow("uart") << vchip::Console::kUart;
        QTest::newRow("usb-otg") << vchip::Console::kUsbOtg;
    }
    // The register writes unlock, configure and relock the watchdog. With the UART console the
    // chip stays connected but stops answering. With USB-OTG the port hangs up and the chip
    // reports itself unplugged.
    void watchdog_reset_follows_the_registers() {
        QFETCH(vchip::Console, console);
        vchip::Options options;
        options.chip = "esp32s3";
        options.console = console;
        auto setup = bench_with(options);
        Host& host = *setup->host;
        for (const auto& [address, value] : std::vector<std::pair<std::uint32_t, std::uint32_t>>{
                 {0x600080B0, 0x50D83AA1},
                 {0x6000809C, 2000},
                 {0x60008098, (1u << 31) | (5u << 28) | (1u << 8) | 2},
                 {0x600080B0, 0}}) {
            QCOMPARE(
                status_of(host.command(0x09, words({address, value, 0xFFFFFFFF, 0})), "esp32s3"),
                std::make_pair(0, 0));
        }
        QTRY_COMPARE_WITH_TIMEOUT(setup->chip->watchdog_resets(), 1, 5000);
        if (console == vchip::Console::kUsbOtg) {
            QVERIFY(host.hung_up());
            QVERIFY(setup->chip->unplugged());
        } else {
            QVERIFY(!host.command(0x0A, words({0x40001000}), 0, 300));
        }
    }

    // Reset into its firmware, the chip prints the ROM's banner and the
    // image's line (their text is firmware_boot_text's, tested on its own),
    // then ignores what the host sends.
    void boots_its_firmware_when_opened() {
        vchip::Options options;
        options.chip = "esp32c3";
        options.boot_firmware = true;
        // No sync is sent: in firmware mode the port carries only boot text.
        auto setup = bench_with(options, false);
        const QByteArray end = "\r\ninvalid header: 0xffffffff\r\n";  // an erased flash
        const QByteArray boot = setup->host->text_until(end);
        QVERIFY2(boot.startsWith("ESP-ROM:esp32c3"), boot.constData());
        QVERIFY(boot.endsWith("(SPI_FAST_FLASH_BOOT)" + end));
        // The booted firmware ignores the download protocol, so a sync gets no reply.
        QVERIFY(!setup->host->command(0x08, kSyncPayload, 0, 300));
        setup->host.reset();
        // Every open is a reset into the firmware.
        Host again(setup->chip->port_path());
        // The reopened port must print exactly the same boot text, which shows that opening it
        // reset the chip again.
        QCOMPARE(again.text_until(end), boot);
    }

    void boots_its_firmware_on_the_reset_button() {
        auto setup = bench("esp32s3");
        QVERIFY(setup->host->sync());
        // This resets a chip that is in download mode and synced into firmware. The same port then
        // carries the ESP32-S3 banner and the erased-flash line.
        setup->chip->reset_into_firmware();
        QVERIFY(setup->host->text_until("invalid header: 0xffffffff\r\n")
                    .endsWith("rst:0x1 (POWERON),boot:0x8 (SPI_FAST_FLASH_BOOT)\r\n"
                              "invalid header: 0xffffffff\r\n"));
        QVERIFY(!setup->host->command(0x08, kSyncPayload, 0, 300));
    }

    // On USB-Serial/JTAG the reset takes the device away; the client that
    // opens it again reads what the firmware printed, and that open is no
    // new reset.
    void firmware_boot_on_usb_comes_back_with_its_output() {
        vchip::Options options;
        options.chip = "esp32c3";
        options.console = vchip::Console::kUsbSerialJtag;
        options.boot_firmware = true;
        options.link = "@/ttyACM0";
        options.reappear_after = std::chrono::milliseconds(300);
        auto setup = bench_with(options, false);
        // On USB-Serial/JTAG, booting the firmware drops the device, so the first host sees a
        // hangup. The link comes back after reappear_after.
        QVERIFY(setup->host->hung_up());
        const QString link = setup->dir.filePath("ttyACM0");
        QTRY_VERIFY_WITH_TIMEOUT(QFileInfo(link).isSymLink() && !setup->chip->unplugged(), 5000);
        Host again(link.toStdString());
        const QByteArray boot = again.text_until("invalid header: 0xffffffff\r\n");
        QVERIFY2(boot.startsWith("ESP-ROM:esp32c3"), boot.constData());
        QVERIFY(boot.endsWith("invalid header: 0xffffffff\r\n"));
        // The open that reads the boot text stays connected, and the device stays present.
        QVERIFY(!again.hung_up());
        QVERIFY(!setup->chip->unplugged());
    }

    void unplugged_device_comes_back_data() {
        QTest::addColumn<QString>("reappear_as");
        QTest::newRow("on the same path") << "";
        QTest::newRow("on a new path") << "@/ttyACM1";
    }
    // The device drops after one block and comes back after 300 ms, under the same link or under
    // ttyACM1. The fake sysfs tree moves with it.
    void unplugged_device_comes_back() {
        QFETCH(QString, reappear_as);
        vchip::Options options;
        options.chip = "esp32c3";
        options.console = vchip::Console::kUsbSerialJtag;
        options.fault = vchip::Fault::drop_after_blocks(1);
        options.link = "@/ttyACM0";
        options.reappear_after = std::chrono::milliseconds(300);
        options.reappear_link = reappear_as.toStdString();
        options.usb_sysfs = "@/sys";
        auto setup = bench_with(options);
        Host& host = *setup->host;
        const QString old_link = setup->dir.filePath("ttyACM0");
        const QString new_link = reappear_as.isEmpty() ? old_link : setup->dir.filePath("ttyACM1");
        const QString old_entry = setup->dir.filePath("sys/class/tty/ttyACM0");
        const QString new_entry =
            setup->dir.filePath("sys/class/tty/" + QFileInfo(new_link).fileName());
        QCOMPARE(QFileInfo(old_link).symLinkTarget().toStdString(), setup->chip->device_path());
        QVERIFY(QFileInfo::exists(old_entry + "/dev"));
        const std::string before = setup->chip->device_path();

        QCOMPARE(status_of(host.command(0x02, begin_payload("esp32c3", 0x800, 2, 0x400, 0x10000)),
                           "esp32c3"),
                 std::make_pair(0, 0));
        const Bytes block(0x400, 0x5A);
        QCOMPARE(status_of(host.command(0x03, data_payload(block, 0), checksum(block)), "esp32c3"),
                 std::make_pair(0, 0));
        host.send(0x03, data_payload(block, 1), checksum(block));
        QVERIFY(host.hung_up());
        // When the device comes back under a new name, the old link must be gone.
        QVERIFY(!QFileInfo(old_link).isSymLink() || reappear_as.isEmpty());

        QTRY_VERIFY_WITH_TIMEOUT(QFileInfo(new_link).isSymLink(), 5000);
        QVERIFY(!setup->chip->unplugged());
        QVERIFY(setup->chip->device_path() != before || reappear_as.isEmpty());
        if (!reappear_as.isEmpty()) {
            QVERIFY(!QFileInfo::exists(old_link) && !QFileInfo(old_link).isSymLink());
            QVERIFY(!QFileInfo::exists(old_entry));
        }
        // The serial and idProduct files sit next to the device directory, reached through
        // "device/..".
        QFile serial(new_entry + "/device/../serial");
        QVERIFY(serial.open(QIODevice::ReadOnly));
        QCOMPARE(serial.readAll().trimmed(), QByteArray("VIRTUAL-ESP-0001"));
        QFile product(new_entry + "/device/../idProduct");
        QVERIFY(product.open(QIODevice::ReadOnly));
        QCOMPARE(product.readAll().trimmed(), QByteArray("1001"));

        // A reset into download mode, with the flash as it was.
        Host again(new_link.toStdString());
        QVERIFY(again.sync());
        while (again.reply(300)) {
        }
        const auto md5 = again.command(0x13, words({0x10000, 0x400, 0, 0}));
        QCOMPARE(QByteArray(reinterpret_cast<const char*>(md5->data.data()), 32), md5_hex(block));
    }

    void program_prints_its_port_links_it_and_stops_cleanly() {
        QTemporaryDir dir;
        const QString link = dir.filePath("ttyESP");
        QProcess program;
        // VIRTUAL_ESP_PROGRAM names the standalone program. Its first line on stdout is the device
        // path, and the link must point to it.
        program.start(VIRTUAL_ESP_PROGRAM, {"--chip", "esp32c6", "--link", link, "--flash-file",
                                            dir.filePath("flash.bin")});
        QVERIFY(program.waitForStarted(5000));
        QVERIFY(program.waitForReadyRead(5000));
        const QString device = QString::fromUtf8(program.readLine()).trimmed();
        QVERIFY(device.startsWith("/dev/"));
        QCOMPARE(QFileInfo(link).symLinkTarget(), device);

        Host host(link.toStdString());
        QVERIFY(host.sync());
        const auto read = host.command(0x0A, words({kChipDetectMagic}));
        QVERIFY(read);
        QCOMPARE(read->value, 0x2CE0806Fu);

        // terminate sends a termination request. The program must then exit normally with code 0
        // and remove its link.
        program.terminate();
        QVERIFY(program.waitForFinished(5000));
        QCOMPARE(program.exitStatus(), QProcess::NormalExit);
        QCOMPARE(program.exitCode(), 0);
        QVERIFY(!QFileInfo::exists(link) && !QFileInfo(link).isSymLink());
    }

    void program_refuses_bad_arguments_data() {
        QTest::addColumn<QStringList>("arguments");
        QTest::newRow("no chip") << QStringList{};
        QTest::newRow("unknown chip") << QStringList{"--chip", "esp99"};
        QTest::newRow("bad size") << QStringList{"--chip", "esp32", "--flash-size", "lots"};
        QTest::newRow("unknown option") << QStringList{"--chip", "esp32", "--colour"};
        QTest::newRow("missing value") << QStringList{"--chip"};
        QTest::newRow("unknown fault") << QStringList{"--chip", "esp32", "--fault", "melt"};
        QTest::newRow("drop-after without count")
            << QStringList{"--chip", "esp32", "--fault", "drop-after:"};
        QTest::newRow("corrupt-block with a word for a count")
            << QStringList{"--chip", "esp32", "--fault", "corrupt-block:two"};
        QTest::newRow("unknown console") << QStringList{"--chip", "esp32s3", "--console", "usb"};
        QTest::newRow("a console the chip lacks")
            << QStringList{"--chip", "esp32", "--console", "usb-otg"};
        QTest::newRow("a crystal of no such board")
            << QStringList{"--chip", "esp32", "--crystal", "24"};
        QTest::newRow("a crystal the chip is not made with")
            << QStringList{"--chip", "esp32s3", "--crystal", "26"};
    }
    // Each bad argument set must give a nonzero exit, an empty stdout, and a stderr message
    // starting with the program's prefix.
    void program_refuses_bad_arguments() {
        QFETCH(QStringList, arguments);
        QProcess program;
        program.start(VIRTUAL_ESP_PROGRAM, arguments);
        QVERIFY(program.waitForFinished(5000));
        QVERIFY(program.exitCode() != 0);
        QVERIFY(program.readAllStandardOutput().isEmpty());
        QVERIFY(program.readAllStandardError().startsWith("tolvane-virtual-esp: "));
    }

    // Pacing changes when replies come, never what they say. (A slow chip's
    // writes are checked end to end with the engine.)
    void paced_chip_answers_the_same() {
        // The timing model is on, so every request gets a 10-second timeout. The replies must be
        // the same as without the model.
        auto setup = bench("esp32c3", {}, true, true);
        Host& host = *setup->host;
        const Bytes image = pattern(0x400, 9);
        const auto begun =
            host.command(0x02, begin_payload("esp32c3", 0x400, 1, 0x400, 0x1000), 0, 10000);
        QCOMPARE(status_of(begun, "esp32c3"), std::make_pair(0, 0));
        const auto written = host.command(0x03, data_payload(image, 0), checksum(image), 10000);
        QCOMPARE(status_of(written, "esp32c3"), std::make_pair(0, 0));
        const auto md5 = host.command(0x13, words({0x1000, 0x400, 0, 0}), 0, 10000);
        QCOMPARE(status_of(md5, "esp32c3"), std::make_pair(0, 0));
        QCOMPARE(QByteArray(reinterpret_cast<const char*>(md5->data.data()), 32), md5_hex(image));
    }

    void bad_options_are_refused_data() {
        QTest::addColumn<QString>("chip");
        QTest::addColumn<int>("flash_size");
        QTest::addColumn<vchip::Console>("console");
        QTest::newRow("unknown chip") << "esp99" << (4 << 20) << vchip::Console::kUart;
        QTest::newRow("odd flash size") << "esp32" << 3000000 << vchip::Console::kUart;
        QTest::newRow("a console the chip lacks")
            << "esp32" << (4 << 20) << vchip::Console::kUsbOtg;
        QTest::newRow("USB-Serial/JTAG on the S2")
            << "esp32s2" << (4 << 20) << vchip::Console::kUsbSerialJtag;
    }
    // The VirtualChip constructor must reject each option set by throwing std::runtime_error.
    void bad_options_are_refused() {
        QFETCH(QString, chip);
        QFETCH(int, flash_size);
        QFETCH(vchip::Console, console);
        vchip::Options options;
        options.chip = chip.toStdString();
        options.flash_size = static_cast<std::size_t>(flash_size);
        options.console = console;
        QVERIFY_THROWS_EXCEPTION(std::runtime_error, vchip::VirtualChip{options});
    }
};

// This runner creates a QCoreApplication, whose event processing QProcess and the QTRY macros rely
// on.
QTEST_GUILESS_MAIN(TestVirtualChip)
#include "test_virtual_chip.moc"
