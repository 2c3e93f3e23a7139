#pragma once

#include <QByteArray>
#include <cstdint>
#include <iosfwd>

#include "esptool/loader/rom_loader.h"

namespace esptool {

// Send one FLASH_DATA / FLASH_DEFL_DATA block. A block the chip refuses or
// leaves unanswered goes again with the same sequence number, up to three
// times in all, each time with a warning on `out`; the last failure is
// thrown.
void send_data_block(RomLoader& loader, const QByteArray& block, std::uint32_t sequence,
                     std::ostream& out);
void send_compressed_block(RomLoader& loader, const QByteArray& slice, std::uint32_t sequence,
                           std::uint64_t inflated_size, std::ostream& out);

}  // namespace esptool
