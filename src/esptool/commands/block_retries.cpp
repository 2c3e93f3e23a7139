#include "esptool/commands/block_retries.h"

#include <algorithm>
#include <ostream>

#include "esptool/base/errors.h"

namespace esptool {

namespace {

constexpr int block_attempts = 3;

// Sends one block, again after a refusal or a lost reply (the ROM takes a
// repeated sequence number as the same block), and says so: a link or a
// stub that needs it must not pass unnoticed.
template <typename Send>
void send_block(Send send, std::ostream& out) {
    for (int attempt = 1; attempt < block_attempts; ++attempt) {
        try {
            send();
            return;
        } catch (const FatalError& failure) {
            if (std::find(recoverable_categories.begin(), recoverable_categories.end(),
                          failure.category()) == recoverable_categories.end()) {
                throw;
            }
            out << "WARNING: " << failure.what() << "; sending the block again." << std::endl;
        }
    }
    send();  // the last try lets its failure go up
}

}  // namespace

void send_data_block(RomLoader& loader, const QByteArray& block, std::uint32_t sequence,
                     std::ostream& out) {
    send_block([&] { loader.flash_data(block, sequence); }, out);
}

void send_compressed_block(RomLoader& loader, const QByteArray& slice, std::uint32_t sequence,
                           std::uint64_t inflated_size, std::ostream& out) {
    send_block([&] { loader.flash_defl_data(slice, sequence, inflated_size); }, out);
}

}  // namespace esptool
