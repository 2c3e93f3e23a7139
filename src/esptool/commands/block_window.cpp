#include "esptool/commands/block_window.h"

#include <algorithm>
#include <ostream>

#include "esptool/base/errors.h"

namespace esptool {

namespace {

// A block of zeros is tiny: it should not keep the next one back.
constexpr std::size_t blocks_unanswered = 3;
// What the stub's receive ring holds meanwhile, on the wire (escapes
// included): the ESP8266's is 24 KiB.
constexpr qsizetype bytes_unanswered = 20 * 1024;
// A data request's bytes besides the block: header, the block's own
// header, frame ends.
constexpr qsizetype request_overhead = 8 + 16 + 2;

// The bytes `block` takes on the wire, SLIP escapes included.
qsizetype wire_bytes(const QByteArray& block) {
    return block.size() + request_overhead +
           std::count_if(block.begin(), block.end(),
                         [](char byte) { return byte == '\xC0' || byte == '\xDB'; });
}
constexpr int block_attempts = 3;

}  // namespace

void BlockWindow::transmit(const Sent& request) {
    if (request.is_begin) {
        loader_.flash_begin_ahead(request.begin, request.compressed);
    } else {
        loader_.flash_data_ahead(request.block, request.sequence, request.inflated_size);
    }
}

std::size_t BlockWindow::unanswered_blocks() const {
    return static_cast<std::size_t>(std::count_if(unanswered_.begin(), unanswered_.end(),
                                                  [](const Sent& sent) { return !sent.is_begin; }));
}

qsizetype BlockWindow::unanswered_bytes() const {
    qsizetype bytes = 0;
    for (const Sent& sent : unanswered_) {
        bytes += sent.wire_bytes;
    }
    return bytes;
}

void BlockWindow::begin(const FlashBegin& request, bool compressed) {
    Sent sent;
    sent.is_begin = true;
    sent.begin = request;
    sent.compressed = compressed;
    transmit(sent);
    unanswered_.push_back(std::move(sent));
}

void BlockWindow::send(const QByteArray& block, std::uint32_t sequence,
                       std::optional<std::uint64_t> inflated_size) {
    while (!unanswered_.empty() && (unanswered_blocks() >= blocks_unanswered ||
                                    unanswered_bytes() + wire_bytes(block) > bytes_unanswered)) {
        await_oldest();
    }
    Sent sent;
    sent.block = block;
    sent.wire_bytes = wire_bytes(block);
    sent.sequence = sequence;
    sent.inflated_size = inflated_size;
    transmit(sent);
    unanswered_.push_back(std::move(sent));
}

void BlockWindow::finish() {
    while (!unanswered_.empty()) {
        await_oldest();
    }
}

void BlockWindow::await_oldest() {
    try {
        loader_.await_oldest();
        unanswered_.pop_front();
        return;
    } catch (const FatalError& failure) {
        Sent& failed = unanswered_.front();
        if (failed.is_begin || failure.category() != ErrorCategory::refused ||
            failed.attempts >= block_attempts) {
            throw;
        }
        out_ << "WARNING: " << failure.what() << "; sending the block again." << std::endl;
        ++failed.attempts;
    }
    // What followed the refused block was refused too (out of sequence):
    // its answers are read and dropped, then everything goes again.
    while (loader_.unanswered() > 0) {
        try {
            loader_.await_oldest();
        } catch (const FatalError& failure) {
            if (failure.category() != ErrorCategory::refused) {
                throw;
            }
        }
    }
    for (const Sent& sent : unanswered_) {
        transmit(sent);
    }
}

}  // namespace esptool
