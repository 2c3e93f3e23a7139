#pragma once

#include <QByteArray>
#include <cstdint>
#include <deque>
#include <iosfwd>
#include <optional>

#include "esptool/loader/rom_loader.h"

namespace esptool {

// Sends a planned write's requests to our stub without waiting for each
// answer: the stub answers a block only once it has written the one before,
// and with one block unanswered the line stands idle whenever that write
// takes longer than the block's way over the line (a block of zeros, a
// short one). Up to three data blocks go unanswered, no more bytes than
// the smallest receive ring holds. A refused block goes again, with what was
// sent after it (the stub refuses those too), up to three times.
class BlockWindow {
  public:
    BlockWindow(RomLoader& loader, std::ostream& out) : loader_(loader), out_(out) {}

    void begin(const FlashBegin& request, bool compressed);
    // `inflated_size`: for a deflated block, what it inflates to.
    void send(const QByteArray& block, std::uint32_t sequence,
              std::optional<std::uint64_t> inflated_size);
    // Reads every answer still due.
    void finish();

  private:
    struct Sent {
        bool is_begin = false;
        FlashBegin begin;
        bool compressed = false;
        QByteArray block;
        qsizetype wire_bytes = 0;
        std::uint32_t sequence = 0;
        std::optional<std::uint64_t> inflated_size;
        int attempts = 1;
    };

    void transmit(const Sent& request);
    // Reads the oldest answer; on a refused block sends it and everything
    // after it again.
    void await_oldest();
    std::size_t unanswered_blocks() const;
    qsizetype unanswered_bytes() const;

    RomLoader& loader_;
    std::ostream& out_;
    std::deque<Sent> unanswered_;
};

}  // namespace esptool
