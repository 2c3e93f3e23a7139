#include "esptool/commands/block_retries.h"

#include "esptool/base/errors.h"

namespace esptool {

namespace {

constexpr int block_attempts = 3;

// Sends one block, again after a refusal or a lost reply: the ROM takes a
// repeated sequence number as the same block.
template <typename Send>
void send_block(Send send) {
    for (int attempt = 1; attempt < block_attempts; ++attempt) {
        if (completed_tolerating(recoverable_categories, send)) {
            return;
        }
    }
    send();  // the last try lets its failure go up
}

}  // namespace

void send_data_block(RomLoader& loader, const QByteArray& block, std::uint32_t sequence) {
    send_block([&] { loader.flash_data(block, sequence); });
}

void send_compressed_block(RomLoader& loader, const QByteArray& slice, std::uint32_t sequence,
                           std::uint64_t inflated_size) {
    send_block([&] { loader.flash_defl_data(slice, sequence, inflated_size); });
}

}  // namespace esptool
