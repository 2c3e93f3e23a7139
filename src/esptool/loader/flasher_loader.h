#pragma once

#include <QByteArray>
#include <cstdint>
#include <functional>
#include <string>

#include "esptool/loader/rom_loader.h"
#include "stub/flasher_image.h"

namespace esptool {

// The RAM flasher's block size for FLASH_DATA and FLASH_DEFL_DATA.
constexpr std::uint32_t flasher_block_size = 0x4000;

// Uploads `image` through the ROM loader (MEM_BEGIN / MEM_DATA per
// section), starts it and waits for its greeting. `console` is written into
// the image's console word. Returns the reason when it did not start.
std::optional<std::string> start_flasher(RomLoader& rom, const FlasherImage& image,
                                         std::uint32_t console);

// The requests of our RAM flasher once it runs: the ROM's protocol with two
// status bytes, 16 KiB blocks, writes that erase as they go, a raw MD5, and
// the requests only the flasher has (whole-chip and region erase, reading).
class FlasherLoader : public RomLoader {
  public:
    explicit FlasherLoader(SerialPort& port, std::ostream* trace = nullptr);

    bool is_flasher() const override { return true; }
    std::uint32_t flash_block_size() const override { return flasher_block_size; }

    void flash_begin(const FlashBegin& request) override;
    void flash_defl_begin(const FlashBegin& request) override;
    QByteArray spi_flash_md5(std::uint32_t address, std::uint32_t size) override;
    void spi_attach(std::uint32_t pins) override;

    void erase_flash();
    void erase_region(std::uint32_t offset, std::uint32_t size);
    // Reads `length` bytes; `progress` gets the count received so far.
    // Checks the flasher's MD5 of what it sent.
    QByteArray read_flash(std::uint32_t offset, std::uint32_t length,
                          const std::function<void(std::uint32_t)>& progress);

  protected:
    std::uint32_t baud_change_old_rate() override;
};

}  // namespace esptool
