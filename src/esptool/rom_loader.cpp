/*
 * Carries the ROM loader's SLIP protocol over a serial port. send() encodes and writes a packet,
 * read_frame() feeds port bytes to the decoder until a whole frame is there, and command() pairs
 * one request with its reply. checked_command() reads the status bytes and turns failures into
 * typed errors; register reads and writes rely on it. Bytes outside frames collect as a boot log,
 * and silence_diagnosis() explains a missing reply from the decoder's state.
 */
#include "rom_loader.h"

#include <algorithm>
#include <cstdio>
#include <map>
#include <thread>

namespace esptool {

namespace {

constexpr int frames_before_giving_up = 100;
constexpr auto first_sync_reply_limit = std::chrono::milliseconds(100);
// The ROM answers one SYNC eight times; the rest follow the first at once.
constexpr auto further_sync_reply_limit = std::chrono::milliseconds(100);
constexpr int sync_replies = 8;
constexpr std::size_t read_chunk = 64 * 1024;
constexpr std::size_t collect_limit = 4 * read_chunk;

Clock::time_point deadline_after(Seconds limit) {
    return Clock::now() + std::chrono::duration_cast<Clock::duration>(limit);
}

std::string hex_byte(unsigned value) {
    char text[8];
    std::snprintf(text, sizeof text, "0x%02X", value & 0xFF);
    return text;
}

QByteArray sync_payload() {
    QByteArray payload("\x07\x07\x12\x20", 4);
    payload.append(QByteArray(32, '\x55'));
    return payload;
}

}  // namespace

// At 10 s per megabyte, 4,000,000 bytes get 40 s; 100,000 bytes work out to 1 s and are raised to
// the 3 s floor; no size gets more than 240 s.
Seconds time_limit_for(std::uint64_t bytes, double per_megabyte_seconds) {
    double seconds = per_megabyte_seconds * static_cast<double>(bytes) / 1e6;
    return Seconds(std::clamp(seconds, 3.0, 240.0));
}

std::string status_label(std::uint16_t code) {
    static const std::map<std::uint16_t, const char*> labels = {
        {0x0100, "Undefined errors"},
        {0x0101, "The input parameter is invalid"},
        {0x0102, "Failed to malloc memory from system"},
        {0x0103, "Failed to send out message"},
        {0x0104, "Failed to receive message"},
        {0x0105, "The format of the received message is invalid"},
        {0x0106, "Message is ok, but the running result is wrong"},
        {0x0107, "Checksum error"},
        {0x0108, "Flash write error"},
        {0x0109, "Flash read error"},
        {0x010A, "Flash read length error"},
        {0x010B, "Deflate failed error"},
        {0x010C, "Deflate Adler32 error"},
        {0x010D, "Deflate parameter error"},
        {0x010E, "Invalid RAM binary size"},
        {0x010F, "Invalid RAM binary address"},
        {0x0164, "Invalid parameter"},
        {0x0165, "Invalid format"},
        {0x0166, "Description too long"},
        {0x0167, "Bad encoding description"},
        {0x0169, "Insufficient storage"},
        {0xC000, "Bad data length"},
        {0xC100, "Bad data checksum"},
        {0xC200, "Bad blocksize"},
        {0xC300, "Invalid command"},
        {0xC400, "Failed SPI operation"},
        {0xC500, "Failed SPI unlock"},
        {0xC600, "Not in flash mode"},
        {0xC700, "Inflate error"},
        {0xC800, "Not enough data"},
        {0xC900, "Too much data"},
        {0xFF00, "Command not implemented"},
    };
    auto found = labels.find(code);
    // Any code not in the table reads as "Unknown result".
    return found == labels.end() ? "Unknown result" : found->second;
}

RomLoader::RomLoader(SerialPort& port, std::ostream* trace) : port_(port), trace_(trace) {
    // Only frames of at least 8 bytes whose first byte is 1 pass this check.
    decoder_.set_frame_check(
        [](const QByteArray& frame) { return frame.size() >= 8 && frame.at(0) == 1; });
}

void RomLoader::trace_bytes(const char* what, const QByteArray& bytes) {
    if (trace_ == nullptr) {
        return;
    }
    // The time since started_ is shown to the millisecond; only the first 64 bytes are printed in
    // hex, with "..." when there are more.
    const double elapsed = Seconds(Clock::now() - started_).count();
    char head[96];
    std::snprintf(head, sizeof head, "TRACE +%.3f %s %lld bytes: ", elapsed, what,
                  static_cast<long long>(bytes.size()));
    *trace_ << head << bytes.left(64).toHex().toStdString() << (bytes.size() > 64 ? "..." : "")
            << '\n';
}

void RomLoader::send(const QByteArray& packet) {
    trace_bytes("Write", packet);
    const QByteArray frame = slip_encode(packet);
    port_.write(frame.constData(), static_cast<std::size_t>(frame.size()));
}

std::optional<QByteArray> RomLoader::read_frame(Clock::time_point deadline) {
    char buffer[read_chunk];
    while (!decoder_.has_frame()) {
        // A read that returns nothing before the deadline ends the wait with no frame.
        std::size_t count = port_.read(buffer, sizeof buffer, deadline);
        if (count == 0) {
            return std::nullopt;
        }
        decoder_.feed(buffer, count);
        // A device that never stops sending must not hold us past the limit.
        if (!decoder_.has_frame() && Clock::now() >= deadline) {
            return std::nullopt;
        }
    }
    // This flag lets silence_diagnosis tell "no data at all" apart from a stream that stopped
    // after a good frame.
    frame_received_ = true;
    QByteArray frame = decoder_.take_frame();
    trace_bytes("Received", frame);
    return frame;
}

std::string RomLoader::silence_diagnosis() const {
    // The checks run in this order: a frame cut off midway, an error the decoder noted, noise
    // before any frame, no bytes at all, and last a stream that stopped after earlier frames.
    if (decoder_.in_frame() && decoder_.partial_size() > 0) {
        return "Packet content transfer stopped (received " +
               std::to_string(decoder_.partial_size()) + " bytes)";
    }
    if (!decoder_.last_error().empty()) {
        return decoder_.last_error();
    }
    if (!frame_received_ && decoder_.noise_seen()) {
        return "Invalid head of packet (" + hex_byte(decoder_.first_noise_byte()) +
               "): Possible serial noise or corruption.";
    }
    if (!frame_received_) {
        return "No serial data received.";
    }
    return "Serial data stream stopped: Possible serial noise or corruption.";
}

Response RomLoader::command(std::uint8_t op, const QByteArray& data, std::uint32_t checksum,
                            Seconds time_limit) {
    send(command_packet(op, data, checksum));
    const auto deadline = deadline_after(time_limit);
    // All frames share one deadline set after sending. Up to 100 frames are looked at; those that
    // do not parse and replies to other requests are skipped, so replies left over from earlier
    // requests are passed over.
    for (int seen = 0; seen < frames_before_giving_up; ++seen) {
        std::optional<QByteArray> frame = read_frame(deadline);
        if (!frame) {
            throw NoReply(silence_diagnosis());
        }
        std::optional<Response> response = parse_response(*frame);
        if (!response) {
            continue;
        }
        if (response->op == op) {
            return *response;
        }
        const QByteArray& reply = response->data;
        // A reply to another request whose first data byte is nonzero and whose second is 0x05 is
        // taken as the ROM rejecting this request.
        if (reply.size() >= 2 && reply.at(0) != 0 && reply.at(1) == 0x05) {
            // The ROM may repeat its error reply; let it finish, then drop it.
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
            discard_input();
            char text[64];
            std::snprintf(text, sizeof text, "Invalid (unsupported) command 0x%x", op);
            throw UnsupportedCommand(text);
        }
    }
    throw FatalError("Response doesn't match request");
}

Response RomLoader::checked_command(const std::string& operation, std::uint8_t op,
                                    const QByteArray& data, std::uint32_t checksum,
                                    Seconds time_limit, qsizetype result_length) {
    Response response;
    try {
        response = command(op, data, checksum, time_limit);
    } catch (const NoReply& silence) {
        char limit[32];
        std::snprintf(limit, sizeof limit, "%.1f", time_limit.count());
        throw NoReply("The chip stopped responding: no reply to \"" + operation + "\" within " +
                      limit + " s (" + silence.what() +
                      ")\nHint: check that the board is still connected and powered; if it was "
                      "unplugged or reset, reconnect it and try again, or lower the baud rate.");
    }
    const QByteArray& reply = response.data;
    // A reply too short for its result is read from its first bytes.
    const bool short_reply = reply.size() < result_length + 2;
    const qsizetype status_at = short_reply ? 0 : result_length;
    const auto byte_at = [&reply](qsizetype index) {
        return index < reply.size() ? static_cast<std::uint8_t>(reply.at(index)) : std::uint8_t{0};
    };
    const std::uint8_t status = byte_at(status_at);
    if (status == 0 && short_reply) {
        throw FatalError("Failed to " + operation + ". Only got " + std::to_string(reply.size()) +
                         " byte status response.");
    }
    if (status != 0) {
        // The status and the byte after it make the code: 0x01 followed by 0x05 gives 0x0105,
        // which throws UnsupportedCommand. Any other nonzero status throws CommandFailed carrying
        // the code; bytes past the end read as 0 through byte_at.
        const auto code = static_cast<std::uint16_t>((status << 8) | byte_at(status_at + 1));
        char text[32];
        std::snprintf(text, sizeof text, "%04X", code);
        const std::string message =
            "Failed to " + operation + " (result was " + text + ": " + status_label(code) + ")";
        if (code == 0x0105) {
            throw UnsupportedCommand(message);
        }
        throw CommandFailed(message, code);
    }
    // Only the result bytes are kept in data; the value field is left as it was parsed.
    response.data.truncate(result_length);
    return response;
}

void RomLoader::collect_pending_input() {
    char buffer[read_chunk];
    // Bounded: input that never pauses is not a boot log worth waiting for.
    for (std::size_t collected = 0; collected < collect_limit;) {
        // With a deadline of now, the read does not wait for more input; the loop stops at the
        // first empty read or after 256 KiB.
        std::size_t count = port_.read(buffer, sizeof buffer, Clock::now());
        if (count == 0) {
            break;
        }
        decoder_.feed(buffer, count);
        collected += count;
    }
    // Whatever the decoder did not take as frames is appended to the boot log.
    boot_log_.append(decoder_.take_noise());
}

void RomLoader::discard_input() {
    port_.discard_input();
    // Noise the decoder already holds goes into the boot log before the decoder is reset, so
    // discarding input loses no earlier log text.
    boot_log_.append(decoder_.take_noise());
    decoder_.reset();
}

QByteArray RomLoader::take_boot_log() {
    boot_log_.append(decoder_.take_noise());
    // After the move, boot_log_ is cleared so the next log starts empty.
    QByteArray log = std::move(boot_log_);
    boot_log_.clear();
    return log;
}

bool RomLoader::sync_once() {
    // Earlier output is saved to the boot log, the line is emptied and frame_received_ is cleared,
    // so a failed attempt's diagnosis covers only this sync.
    collect_pending_input();
    discard_input();
    frame_received_ = false;
    try {
        command(opcode::sync, sync_payload(), 0, first_sync_reply_limit);
        // The first reply ended command(); up to seven more are drained, each within 100 ms, so
        // they cannot be taken as the answer to a later request. Getting fewer than seven is not a
        // failure.
        for (int reply = 1; reply < sync_replies; ++reply) {
            std::optional<QByteArray> frame = read_frame(Clock::now() + further_sync_reply_limit);
            if (!frame) {
                break;
            }
        }
    } catch (const PortLost&) {
        // A lost port propagates to the caller; any other FatalError makes only this attempt fail
        // and keeps its message in last_sync_error_.
        throw;
    } catch (const FatalError& failure) {
        last_sync_error_ = failure.what();
        boot_log_.append(decoder_.take_noise());
        return false;
    }
    boot_log_.append(decoder_.take_noise());
    return true;
}

std::uint32_t RomLoader::read_reg(std::uint32_t address) {
    return checked_command("read target memory", opcode::read_reg, words({address})).value;
}

void RomLoader::write_reg(std::uint32_t address, std::uint32_t value, std::uint32_t mask,
                          std::uint32_t delay_us) {
    checked_command("write target memory", opcode::write_reg,
                    words({address, value, mask, delay_us}));
}

void RomLoader::change_baud(std::uint32_t value_sent, std::uint32_t new_host_baud) {
    try {
        // This uses command() rather than checked_command(), so the reply's status bytes are not
        // examined; a reply only has to arrive at the old rate.
        command(opcode::change_baudrate, words({value_sent, 0}), 0, default_time_limit);
    } catch (const NoReply& silence) {
        throw NoReply(std::string("The chip stopped responding while changing the baud rate (") +
                      silence.what() + ")\nHint: try a lower --baud value.");
    }
    // The host switches rate only after the chip has answered at the old rate; the pause and the
    // discard drop whatever arrived around the switch.
    port_.set_baud(new_host_baud);
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    discard_input();
}

}  // namespace esptool
