#pragma once

#include <QByteArray>
#include <cstdint>
#include <functional>
#include <string>

#include "esptool/loader/rom_loader.h"
#include "stub/stub_image.h"
#include "stub/stub_protocol.h"

namespace esptool {

// Uploads `image` through the ROM loader (MEM_BEGIN / MEM_DATA per
// section), starts it and waits for its greeting. `console` (enum
// stub_console) is written into the image's console word. Returns the
// reason when it did not start.
std::optional<std::string> start_stub(RomLoader& rom, const StubImage& image,
                                      std::uint32_t console);

// The requests of our RAM stub once it runs: the ROM's protocol with two
// status bytes, 16 KiB blocks, writes that erase as they go, a raw MD5, and
// the requests only the stub has (whole-chip and region erase, reading).
class StubLoader : public RomLoader {
  public:
    explicit StubLoader(SerialPort& port, std::ostream* trace = nullptr);

    bool is_stub() const override { return true; }
    std::uint32_t flash_block_size() const override { return STUB_BLOCK_SIZE; }

    void flash_begin(const FlashBegin& request) override;
    void flash_defl_begin(const FlashBegin& request) override;
    QByteArray spi_flash_md5(std::uint32_t address, std::uint32_t size) override;
    void spi_attach(std::uint32_t pins) override;

    void erase_flash();
    void erase_region(std::uint32_t offset, std::uint32_t size);
    // Whole sectors the stub erases while the flash is otherwise idle
    // (where they do not read blank); answered at once.
    void erase_later(std::uint32_t offset, std::uint32_t size);
    // Waits until everything erase_later() asked for is erased, `bytes` of
    // it at most.
    void finish_erasing(std::uint64_t bytes);
    // Reads `length` bytes; `progress` gets the count received so far.
    // Checks the stub's MD5 of what it sent.
    QByteArray read_flash(std::uint32_t offset, std::uint32_t length,
                          const std::function<void(std::uint32_t)>& progress);

  protected:
    std::uint32_t baud_change_old_rate() override;
};

}  // namespace esptool
