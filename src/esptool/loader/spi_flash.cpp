/*
 * Reads the flash chip's JEDEC id by driving the chip's SPI controller one register write at a
 * time through the loader. It saves USR and USR2, sets a 24-bit read, loads the read-id opcode,
 * starts the transfer, polls until it completes and then restores the two registers.
 */
#include "esptool/loader/spi_flash.h"

namespace esptool {

namespace {
constexpr std::uint32_t usr_command = 1u << 31;
constexpr std::uint32_t usr_miso = 1u << 28;
constexpr std::uint32_t cmd_start = 1u << 18;
constexpr std::uint8_t read_id_command = 0x9F;
constexpr int read_id_bits = 24;
constexpr int completion_polls = 10;
}  // namespace

std::uint32_t read_flash_jedec_id(RomLoader& loader, const ChipInfo& chip) {
    const SpiRegisters& spi = chip.spi;
    // These are saved here and written back after the id is read, so the controller's user-command
    // setup is left as it was found.
    const std::uint32_t saved_usr = loader.read_reg(spi.usr);
    const std::uint32_t saved_usr2 = loader.read_reg(spi.usr2);
    if (spi.miso_dlen != 0) {
        loader.write_reg(spi.miso_dlen, read_id_bits - 1);
    } else {
        // The ESP8266 has no length registers: lengths live in USR1.
        loader.write_reg(spi.usr1, (read_id_bits - 1) << 8);
    }
    loader.write_reg(spi.usr, usr_command | usr_miso);
    loader.write_reg(spi.usr2, (7u << 28) | read_id_command);
    loader.write_reg(spi.w0, 0);
    loader.write_reg(spi.base, cmd_start);
    bool done = false;
    // Each poll is one register read over the line; if all ten still see the start bit set, the
    // function throws FatalError.
    for (int poll = 0; poll < completion_polls && !done; ++poll) {
        done = (loader.read_reg(spi.base) & cmd_start) == 0;
    }
    if (!done) {
        throw FatalError("SPI command did not complete in time");
    }
    const std::uint32_t id = loader.read_reg(spi.w0) & 0xFFFFFF;
    loader.write_reg(spi.usr, saved_usr);
    loader.write_reg(spi.usr2, saved_usr2);
    return id;
}

}  // namespace esptool
