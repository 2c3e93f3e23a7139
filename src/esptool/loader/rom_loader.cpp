/*
 * Speaks the command protocol of the chip's ROM loader, and of a stub that answers the same way,
 * over a SLIP-framed serial port. Each command leaves through send, read_frame feeds port bytes to
 * the decoder until a whole frame arrives, and exchange waits for the frame with the matching
 * opcode. run names the operation in a silence error and hands the reply to checked, which reads
 * and strips the status. send_ahead keeps flash commands in flight in ahead_, and exchange, run
 * and await_oldest settle them oldest first. Bytes that are not frames collect in boot_log_ until
 * take_boot_log hands them over.
 */
#include "esptool/loader/rom_loader.h"

#include <algorithm>
#include <map>
#include <thread>

#include "esptool/base/text_format.h"

namespace esptool {

namespace {

// How many unmatched or unparsable frames exchange and await_oldest read past before giving up.
constexpr int frames_before_giving_up = 100;
constexpr auto first_sync_reply_limit = std::chrono::milliseconds(100);
// The ROM answers one SYNC eight times; the rest follow the first at once.
constexpr auto further_sync_reply_limit = std::chrono::milliseconds(100);
constexpr int sync_replies = 8;
constexpr std::size_t read_chunk = 64 * 1024;
// 256 KiB: the most collect_pending_input reads in one call.
constexpr std::size_t collect_limit = 4 * read_chunk;

Clock::time_point deadline_after(Seconds limit) {
    return Clock::now() + std::chrono::duration_cast<Clock::duration>(limit);
}

// Only the low byte is shown: 0x1AB prints as 0xAB.
std::string hex_byte(unsigned value) {
    return format("0x%02X", value & 0xFF);
}

// Four words, plus a fifth word of zero only when encrypt_word is set.
QByteArray begin_words(const FlashBegin& request) {
    QByteArray data =
        words({request.erase_size, request.blocks, request.block_size, request.offset});
    if (request.encrypt_word) {
        data.append(words({0}));
    }
    return data;
}

// What FLASH_BEGIN erases: the ESP8266's corrected erase size may be less
// than what the blocks cover.
std::uint64_t covered_bytes(const FlashBegin& request) {
    // Multiplied in 64 bits so it cannot wrap: 2 blocks of 0x4000 with an erase size of 0x1000
    // cover 0x8000 bytes.
    return std::max<std::uint64_t>(request.erase_size,
                                   std::uint64_t{request.blocks} * request.block_size);
}

QByteArray sync_payload() {
    QByteArray payload("\x07\x07\x12\x20", 4);
    payload.append(QByteArray(32, '\x55'));
    return payload;
}

}  // namespace

// Linear in the byte count, clamped to 3 to 240 seconds: at 10 s per megabyte, 2,000,000 bytes
// give 20 s, 0 bytes give 3 s and 100 MB give 240 s.
Seconds time_limit_for(std::uint64_t bytes, double per_megabyte_seconds) {
    double seconds = per_megabyte_seconds * static_cast<double>(bytes) / 1e6;
    return Seconds(std::clamp(seconds, 3.0, 240.0));
}

// Keeps the 3 s floor but has no ceiling, so a large erase can get more than 240 s.
Seconds whole_flash_erase_limit(const FlashBegin& request) {
    return Seconds(std::max(
        3.0, erase_seconds_per_megabyte * static_cast<double>(covered_bytes(request)) / 1e6));
}

// Codes are the status byte followed by the byte after it, as checked builds them; any code not in
// the table is reported as Unknown result.
std::string status_label(std::uint16_t code) {
    // A stub's error is its first status byte, the second being 0.
    constexpr auto stub_status_code = [](stub_status status) {
        return static_cast<std::uint16_t>(status << 8);
    };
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
        {stub_status_code(STUB_ERR_BAD_DATA_LEN), "Bad data length"},
        {stub_status_code(STUB_ERR_BAD_DATA_CHECKSUM), "Bad data checksum"},
        {stub_status_code(STUB_ERR_BAD_BLOCKSIZE), "Bad blocksize"},
        {stub_status_code(STUB_ERR_INVALID_COMMAND), "Invalid command"},
        {stub_status_code(STUB_ERR_FAILED_SPI_OP), "Failed SPI operation"},
        {stub_status_code(STUB_ERR_FAILED_SPI_UNLOCK), "Failed SPI unlock"},
        {stub_status_code(STUB_ERR_NOT_IN_FLASH_MODE), "Not in flash mode"},
        {stub_status_code(STUB_ERR_INFLATE), "Inflate error"},
        {stub_status_code(STUB_ERR_NOT_ENOUGH_DATA), "Not enough data"},
        {stub_status_code(STUB_ERR_TOO_MUCH_DATA), "Too much data"},
        {0xFF00, "Command not implemented"},
    };
    auto found = labels.find(code);
    return found == labels.end() ? "Unknown result" : found->second;
}

// Replies are filtered from the start; only run_uploaded lifts the filter.
RomLoader::RomLoader(SerialPort& port, std::ostream* trace) : port_(port), trace_(trace) {
    accept_raw_frames(false);
}

// With accept, the check is cleared so frames that are not replies, such as the stub's greeting,
// can reach run_uploaded. Otherwise only frames of at least 8 bytes whose first byte is 1 are
// kept.
void RomLoader::accept_raw_frames(bool accept) {
    if (accept) {
        decoder_.set_frame_check({});
        return;
    }
    decoder_.set_frame_check(
        [](const QByteArray& frame) { return frame.size() >= 8 && frame.at(0) == 1; });
}

void RomLoader::trace_bytes(const char* what, const QByteArray& bytes) {
    if (trace_ == nullptr) {
        return;
    }
    // Time since started_; at most the first 64 bytes are shown in hex, with ... marking a longer
    // packet.
    const double elapsed = Seconds(Clock::now() - started_).count();
    *trace_ << format("TRACE +%.3f %s %lld bytes: ", elapsed, what,
                      static_cast<long long>(bytes.size()))
            << bytes.left(64).toHex().toStdString() << (bytes.size() > 64 ? "..." : "") << '\n';
}

void RomLoader::send(const QByteArray& packet) {
    trace_bytes("Write", packet);
    const QByteArray frame = slip_encode(packet);
    port_.write(frame.constData(), static_cast<std::size_t>(frame.size()));
}

std::optional<QByteArray> RomLoader::read_frame(Clock::time_point deadline) {
    char buffer[read_chunk];
    while (!decoder_.has_frame()) {
        std::size_t count = port_.read(buffer, sizeof buffer, deadline);
        // A read that returns nothing ends the wait.
        if (count == 0) {
            return std::nullopt;
        }
        decoder_.feed(buffer, count);
        // A device that never stops sending must not hold us past the limit.
        if (!decoder_.has_frame() && Clock::now() >= deadline) {
            return std::nullopt;
        }
    }
    // silence_diagnosis uses this to tell a device that never framed a reply from one that
    // stopped; sync_once clears it.
    frame_received_ = true;
    QByteArray frame = decoder_.take_frame();
    trace_bytes("Received", frame);
    return frame;
}

// Checked from most to least specific: a frame cut off part way, a decoder error, stray bytes
// before any frame, total silence, and last a device that sent frames and then went quiet.
std::string RomLoader::silence_diagnosis() const {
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

Response RomLoader::exchange(std::uint8_t op, const QByteArray& data, std::uint32_t checksum,
                             Seconds time_limit) {
    send(command_packet(op, data, checksum));
    // One deadline covers every frame read below, not each one, and starts only after the packet
    // is written.
    const auto deadline = deadline_after(time_limit);
    for (int seen = 0; seen < frames_before_giving_up; ++seen) {
        std::optional<QByteArray> frame = read_frame(deadline);
        if (!frame) {
            throw FatalError(silence_diagnosis(), ErrorCategory::no_reply);
        }
        std::optional<Response> response = parse_response(*frame);
        if (!response) {
            continue;
        }
        // Returned with its status unchecked: run checks it, while sync_once and change_baud,
        // which call exchange directly, do not.
        if (response->op == op) {
            return *response;
        }
        // Requests sent earlier without waiting are answered first.
        if (!ahead_.empty() && response->op == ahead_.front().op) {
            // Only the oldest queued request is compared, so queued replies are consumed in send
            // order.
            const Request request = ahead_.front();
            ahead_.pop_front();
            try {
                checked(request, *response);
            } catch (const FatalError& failure) {
                // Not this request's fault: sending it again would not help.
                throw FatalError(failure.message(), ErrorCategory::general, request.context,
                                 failure.code());
            }
            continue;
        }
        const QByteArray& reply = response->data;
        // A nonzero first byte followed by 0x05 is taken as the loader rejecting the opcode; other
        // unrelated replies just count toward the limit.
        if (reply.size() >= 2 && reply.at(0) != 0 && reply.at(1) == 0x05) {
            // The ROM may repeat its error reply; let it finish, then drop it.
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
            discard_input();
            throw FatalError(format("Invalid (unsupported) command 0x%x", op),
                             ErrorCategory::unsupported);
        }
    }
    throw FatalError("Response doesn't match request");
}

Response RomLoader::run(const Request& request) {
    Response response;
    try {
        response = exchange(request.op, request.data, request.checksum, request.time_limit);
    } catch (const FatalError& failure) {
        // Only silence is reworded with the operation and its limit; any other failure, including
        // a queued request's, passes through unchanged.
        if (failure.category() != ErrorCategory::no_reply) {
            throw;
        }
        throw FatalError(
            format("The chip stopped responding: no reply to \"%s\" within %.1f s (%s)",
                   request.operation.c_str(), request.time_limit.count(),
                   failure.message().c_str()),
            ErrorCategory::no_reply, request.context);
    }
    // This reply came while requests sent earlier still had none, so theirs are taken as lost and
    // the queue is emptied for the next call.
    if (!ahead_.empty()) {
        const std::string operation = ahead_.front().operation;
        ahead_.clear();
        throw FatalError("No reply to \"" + operation + "\" before the next request's");
    }
    return checked(request, std::move(response));
}

Response RomLoader::checked(const Request& request, Response response) {
    const QByteArray& reply = response.data;
    // A reply too short for its result is read from its first bytes.
    const bool short_reply = reply.size() < request.result_length + 2;
    const qsizetype status_at = short_reply ? 0 : request.result_length;
    const auto byte_at = [&reply](qsizetype index) {
        return index < reply.size() ? static_cast<std::uint8_t>(reply.at(index)) : std::uint8_t{0};
    };
    const std::uint8_t status = byte_at(status_at);
    // A short reply with a zero status carries no result, so it still counts as a failure.
    if (status == 0 && short_reply) {
        throw FatalError(format("Failed to %s. Only got %lld byte status response.",
                                request.operation.c_str(), static_cast<long long>(reply.size())),
                         ErrorCategory::general, request.context);
    }
    if (status != 0) {
        // Missing bytes read as 0: a one-byte reply of 0x01 yields code 0x0100.
        const auto code = static_cast<std::uint16_t>((status << 8) | byte_at(status_at + 1));
        const std::string message =
            format("Failed to %s (result was %04X: %s)", request.operation.c_str(), code,
                   status_label(code).c_str());
        // 0x0105 is classed as unsupported and any other nonzero code as refused; the code travels
        // with the error.
        throw FatalError(message,
                         code == 0x0105 ? ErrorCategory::unsupported : ErrorCategory::refused,
                         request.context, code);
    }
    // Keeps just the result bytes; with result_length 0 the data ends up empty.
    response.data.truncate(request.result_length);
    return response;
}

void RomLoader::collect_pending_input() {
    char buffer[read_chunk];
    // Bounded: input that never pauses is not a boot log worth waiting for.
    for (std::size_t collected = 0; collected < collect_limit;) {
        // A deadline of now asks only for bytes already waiting.
        std::size_t count = port_.read(buffer, sizeof buffer, Clock::now());
        if (count == 0) {
            break;
        }
        decoder_.feed(buffer, count);
        collected += count;
    }
    boot_log_.append(decoder_.take_noise());
}

void RomLoader::discard_input() {
    port_.discard_input();
    // Noise is taken before the decoder is reset, so the boot log keeps it.
    boot_log_.append(decoder_.take_noise());
    decoder_.reset();
}

QByteArray RomLoader::take_boot_log() {
    boot_log_.append(decoder_.take_noise());
    QByteArray log = std::move(boot_log_);
    // Leaves boot_log_ empty whatever state the move left it in.
    boot_log_.clear();
    return log;
}

bool RomLoader::sync_once() {
    // Waiting bytes are kept as boot output, then dropped from port and decoder, so the SYNC reply
    // is not read behind stale data.
    collect_pending_input();
    discard_input();
    frame_received_ = false;
    const bool answered = completed_tolerating(recoverable_categories, [&] {
        try {
            exchange(opcode::sync, sync_payload(), 0, first_sync_reply_limit);
        } catch (const FatalError& failure) {
            // Kept for the caller before the failure goes on to completed_tolerating.
            last_sync_error_ = failure.message();
            throw;
        }
        // Reads the other seven replies to this SYNC, each within 100 ms, so none is taken for a
        // reply to the next command; running out early is not an error.
        for (int reply = 1; reply < sync_replies; ++reply) {
            if (!read_frame(Clock::now() + further_sync_reply_limit)) {
                break;
            }
        }
    });
    boot_log_.append(decoder_.take_noise());
    return answered;
}

std::uint32_t RomLoader::read_reg(std::uint32_t address) {
    return run({opcode::read_reg, "read target memory", words({address})}).value;
}

void RomLoader::write_reg(std::uint32_t address, std::uint32_t value, std::uint32_t mask,
                          std::uint32_t delay_us) {
    run({opcode::write_reg, "write target memory", words({address, value, mask, delay_us})});
}

SecurityInfo RomLoader::security_info() {
    // The long form carries the chip id; the ESP32-S2 answers a short one.
    constexpr qsizetype long_form = 20;
    constexpr qsizetype short_form = 12;
    Request request{opcode::get_security_info, "get security info", {}};
    request.result_length = long_form;
    // Bytes 0 to 3 hold the flags, byte 4 the crypt count, and one key purpose per byte follows
    // from byte 5; both forms share this layout.
    const auto parsed = [](const QByteArray& data) {
        SecurityInfo info;
        info.flags = word_at(data, 0);
        info.flash_crypt_count = static_cast<std::uint8_t>(data.at(4));
        for (std::size_t key = 0; key < info.key_purposes.size(); ++key) {
            info.key_purposes[key] = static_cast<std::uint8_t>(data.at(5 + qsizetype(key)));
        }
        return info;
    };
    // A general or refused failure of the long form falls back to the 12-byte form, which sets
    // neither chip_id nor api_version.
    const auto long_reply =
        tolerating({ErrorCategory::general, ErrorCategory::refused}, [&] { return run(request); });
    if (long_reply) {
        SecurityInfo info = parsed(long_reply->data);
        info.chip_id = word_at(long_reply->data, 12);
        info.api_version = word_at(long_reply->data, 16);
        return info;
    }
    request.result_length = short_form;
    return parsed(run(request).data);
}

void RomLoader::flash_begin(const FlashBegin& request) {
    // The limit follows the bytes actually erased, which may exceed what the blocks cover.
    run({opcode::flash_begin, "enter Flash download mode", begin_words(request), 0,
         time_limit_for(covered_bytes(request), erase_seconds_per_megabyte)});
}

void RomLoader::send_ahead(Request request) {
    // Sent without reading anything; the request is kept so its reply can be checked later, in
    // order.
    send(command_packet(request.op, request.data, request.checksum));
    ahead_.push_back(std::move(request));
}

void RomLoader::flash_begin_ahead(const FlashBegin& request, bool compressed) {
    send_ahead({compressed ? opcode::flash_defl_begin : opcode::flash_begin,
                compressed ? "enter compressed flash mode" : "enter Flash download mode",
                begin_words(request)});
}

void RomLoader::flash_data_ahead(const QByteArray& block, std::uint32_t sequence,
                                 std::optional<std::uint64_t> inflated_size) {
    const bool compressed = inflated_size.has_value();
    // A compressed block's limit follows the size it inflates to, not the size sent; an
    // uncompressed block gets the default limit.
    send_ahead({compressed ? opcode::flash_defl_data : opcode::flash_data,
                format(compressed ? "write compressed data to flash after seq %u"
                                  : "write to target Flash after seq %u",
                       sequence),
                data_payload(block, sequence),
                data_checksum(block.constData(), static_cast<std::size_t>(block.size())),
                compressed ? time_limit_for(*inflated_size, write_seconds_per_megabyte)
                           : default_time_limit,
                0, ErrorContext::sending_data});
}

std::size_t RomLoader::unanswered() const {
    return ahead_.size();
}

void RomLoader::await_oldest() {
    // ahead_ must not be empty.
    const Request request = ahead_.front();
    const auto deadline = deadline_after(request.time_limit);
    for (int seen = 0; seen < frames_before_giving_up; ++seen) {
        std::optional<QByteArray> frame = read_frame(deadline);
        if (!frame) {
            // On silence the whole queue is dropped, not just this request.
            ahead_.clear();
            throw FatalError(
                format("The chip stopped responding: no reply to \"%s\" within %.1f s (%s)",
                       request.operation.c_str(), request.time_limit.count(),
                       silence_diagnosis().c_str()),
                ErrorCategory::no_reply, request.context);
        }
        std::optional<Response> response = parse_response(*frame);
        // Frames for other opcodes are skipped. The request leaves the queue before checked runs,
        // so a bad status throws with the rest of the queue still in place.
        if (response && response->op == request.op) {
            ahead_.pop_front();
            checked(request, *response);
            return;
        }
    }
    ahead_.clear();
    throw FatalError("Response doesn't match request");
}

void RomLoader::erase_through_flash_begin(const FlashBegin& request) {
    // The same command as flash_begin, but under the erase limit, which has no 240 s cap.
    run({opcode::flash_begin, "erase flash", begin_words(request), 0,
         whole_flash_erase_limit(request)});
}

void RomLoader::flash_data(const QByteArray& block, std::uint32_t sequence) {
    run({opcode::flash_data, format("write to target Flash after seq %u", sequence),
         data_payload(block, sequence),
         data_checksum(block.constData(), static_cast<std::size_t>(block.size())),
         default_time_limit, 0, ErrorContext::sending_data});
}

void RomLoader::flash_defl_begin(const FlashBegin& request) {
    // Unlike flash_begin, the limit follows erase_size alone.
    run({opcode::flash_defl_begin, "enter compressed flash mode", begin_words(request), 0,
         time_limit_for(request.erase_size, erase_seconds_per_megabyte)});
}

void RomLoader::flash_defl_data(const QByteArray& slice, std::uint32_t sequence,
                                std::uint64_t inflated_size) {
    run({opcode::flash_defl_data, format("write compressed data to flash after seq %u", sequence),
         data_payload(slice, sequence),
         data_checksum(slice.constData(), static_cast<std::size_t>(slice.size())),
         time_limit_for(inflated_size, write_seconds_per_megabyte), 0, ErrorContext::sending_data});
}

void RomLoader::flash_end(bool run_user_code, Seconds time_limit) {
    // The word is 0 to run user code and 1 to stay in the loader.
    run({opcode::flash_end, "leave Flash mode", words({run_user_code ? 0u : 1u}), 0, time_limit});
}

QByteArray RomLoader::spi_flash_md5(std::uint32_t address, std::uint32_t size) {
    // A 32-byte result is expected, so the status is read after it; the bytes are lowercased
    // before return.
    const Response reply =
        run({opcode::spi_flash_md5, "calculate md5sum", words({address, size, 0, 0}), 0,
             time_limit_for(size, md5_seconds_per_megabyte), 32});
    return reply.data.toLower();
}

void RomLoader::mem_begin(std::uint32_t size, std::uint32_t blocks, std::uint32_t block_size,
                          std::uint32_t address) {
    run({opcode::mem_begin, "enter RAM download mode", words({size, blocks, block_size, address})});
}

void RomLoader::mem_data(const QByteArray& block, std::uint32_t sequence) {
    run({opcode::mem_data, "write to target RAM", data_payload(block, sequence),
         data_checksum(block.constData(), static_cast<std::size_t>(block.size()))});
}

bool RomLoader::run_uploaded(std::uint32_t entry, Seconds greeting_limit) {
    // The ROM may jump before it answers MEM_END: its reply is optional.
    accept_raw_frames(true);
    // No reply is registered for MEM_END, so an answer, if one comes, is read and dropped below
    // like any frame that is not the greeting.
    send(command_packet(opcode::mem_end, words({0, entry})));
    const auto deadline = deadline_after(greeting_limit);
    bool greeted = false;
    while (const auto frame = read_frame(deadline)) {
        if (*frame == QByteArray(STUB_GREETING)) {
            greeted = true;
            break;
        }
    }
    // The reply filter is restored whether or not the greeting came.
    accept_raw_frames(false);
    return greeted;
}

QByteArray RomLoader::read_flash_slow(std::uint32_t offset, std::uint32_t length,
                                      const std::function<void(std::uint32_t)>& progress) {
    QByteArray data;
    data.reserve(length);
    // A length of 0 sends nothing and returns an empty array; progress gets the running total
    // after each piece.
    while (static_cast<std::uint32_t>(data.size()) < length) {
        const auto done = static_cast<std::uint32_t>(data.size());
        const std::uint32_t piece = std::min(rom_read_block, length - done);
        Request request{opcode::read_flash_slow, "read flash block", words({offset + done, piece})};
        // The result length stays a full block even for a shorter last piece, so the status is
        // sought after a whole block, and left(piece) trims the surplus.
        request.result_length = rom_read_block;
        data.append(run(request).data.left(piece));
        if (progress) {
            progress(static_cast<std::uint32_t>(data.size()));
        }
    }
    return data;
}

void RomLoader::spi_attach(std::uint32_t pins) {
    run({opcode::spi_attach, "configure SPI flash pins", words({pins, 0})});
}

void RomLoader::spi_set_params(std::uint32_t total_size) {
    run({opcode::spi_set_params, "set SPI params",
         words({0, total_size, 0x10000, 0x1000, 0x100, 0xFFFF})});
}

void RomLoader::change_baud(std::uint32_t value_sent, std::uint32_t new_host_baud) {
    try {
        // Called through exchange rather than run, so the reply's status is not checked; only
        // silence gets a baud-specific message.
        exchange(opcode::change_baudrate, words({value_sent, baud_change_old_rate()}), 0,
                 default_time_limit);
    } catch (const FatalError& failure) {
        if (failure.category() != ErrorCategory::no_reply) {
            throw;
        }
        throw FatalError(format("The chip stopped responding while changing the baud rate (%s)",
                                failure.message().c_str()),
                         ErrorCategory::no_reply, ErrorContext::changing_baud);
    }
    // The host switches only after the chip has answered at the old rate, then waits 50 ms before
    // dropping input that arrived during the switch.
    port_.set_baud(new_host_baud);
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    discard_input();
}

}  // namespace esptool
