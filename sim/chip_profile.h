#pragma once

// A second, independent description of the chips, written from the chips'
// documented behaviour and not shared with the engine's chip table on purpose:
// a fault in one is caught by the other, so do not merge them.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "sim/console.h"

namespace vchip {

// Where a chip's SPI flash controller sits and how its user-command
// registers are laid out.
struct SpiRegisters {
    std::uint32_t base = 0;
    std::uint32_t cmd = 0x00;
    std::uint32_t addr = 0x04;
    std::uint32_t usr = 0x1C;
    std::uint32_t usr1 = 0x20;
    std::uint32_t usr2 = 0x24;
    std::optional<std::uint32_t> mosi_dlen;  // absent on the ESP8266: lengths live in USR1
    std::optional<std::uint32_t> miso_dlen;
    std::uint32_t w0 = 0x80;
    bool address_left_aligned = false;  // ESP8266 and ESP32
    std::uint32_t ctrl = 0x08;
    std::uint32_t rd_status = 0x10;  // what the built-in RDSR reads, WRSR writes
};

// The RTC watchdog (RWDT) and the super watchdog (SWD) registers a host
// writes to disable them or to reset the chip with them.
struct WatchdogRegisters {
    std::uint32_t config0 = 0;  // 0: the chip has no watchdog modelled
    std::uint32_t config1 = 0;  // stage-0 timeout in slow-clock ticks
    std::uint32_t write_protect = 0;
    std::uint32_t super_conf = 0;  // 0: no super watchdog
    std::uint32_t super_auto_feed = 0;
    std::uint32_t super_write_protect = 0;
    std::uint32_t super_key = 0;
    std::uint32_t slow_clock_hz = 136'000;
};

// ROM routines a program uploaded to a RISC-V chip may call; the simulated
// chip runs them natively at their addresses.
enum class RomRoutine {
    kSpiAttach,
    kDelayMicroseconds,
    kSoftwareReset,
    kMd5Init,
    kMd5Update,
    kMd5Final,
    kMbedtlsMd5Starts,
    kMbedtlsMd5Update,
    kMbedtlsMd5Finish,
    kTinflDecompress,
};

// The blocks an uploaded program on an ESP32-family chip (RISC-V or Xtensa)
// drives the same way: UART0 (maybe seen at a second address too), the
// USB-Serial/JTAG, the main-timer watchdogs (MWDT), the RTC watchdog (RWDT)
// and the super watchdog (SWD).
struct PeripheralProfile {
    std::uint32_t uart0 = 0x60000000;
    std::optional<std::uint32_t> uart0_alias;  // another address of the same registers
    std::uint32_t uart_count_mask = 0x3FF;     // RX [n:0] and TX [n+16:16] in STATUS
    std::uint32_t uart_divider_mask = 0xFFF;   // integer part of CLKDIV
    bool uart_reg_update = false;              // a new divider waits for REG_UPDATE
    // Where the UART's source clock is divided by SCLK_DIV_NUM + 1 first
    // (the clock being uart_source_hz); absent: the UART runs from the
    // chip's uart_clock_hz.
    std::optional<std::uint32_t> uart_clk_conf;
    std::uint32_t uart_source_hz = 0;
    std::optional<std::uint32_t> usb_serial_jtag_base;
    std::vector<std::uint32_t> mwdt_bases;  // CONFIG0 +0x48 .. FEED +0x60, WPROTECT +0x64
    std::uint32_t rwdt_config0 = 0;
    std::uint32_t rwdt_config1 = 0;  // stage-0 timeout in slow-clock ticks
    std::uint32_t rwdt_feed = 0;
    std::uint32_t rwdt_wprotect = 0;
    std::uint32_t swd_conf = 0;  // 0: no super watchdog
    std::uint32_t swd_wprotect = 0;
    int swd_auto_feed_bit = 31;
    int swd_feed_bit = 29;
    std::uint32_t swd_key = 0;
    std::uint32_t slow_clock_hz = 136'000;
};

// What a program uploaded to a RISC-V chip finds: main SRAM seen on the
// data bus at dram_base and on the instruction bus iram_offset higher
// (0: one address for both), and the ROM routines.
struct RiscvProfile {
    std::uint32_t dram_base = 0;
    std::uint32_t dram_size = 0;
    std::uint32_t iram_offset = 0;
    std::uint32_t rom_begin = 0x40000000;  // instruction-bus ROM
    std::uint32_t rom_end = 0;
    std::uint32_t console_variable = 0;  // the ROM's console number (3 = USB-Serial/JTAG)
    std::map<std::uint32_t, RomRoutine> rom_routines;
};

// One address range of RAM as a bus sees it; views with the same storage
// index are the same SRAM.
struct RamView {
    std::uint32_t base = 0;
    std::uint32_t size = 0;
    std::uint32_t storage = 0;
    bool word_only = false;  // an instruction bus: whole aligned words only
};

struct AddressRange {
    std::uint32_t begin = 0;
    std::uint32_t end = 0;  // one past the last byte
    bool contains(std::uint32_t address) const { return address >= begin && address < end; }
    bool overlaps(std::uint32_t from, std::uint32_t length) const {
        return std::uint64_t{from} + length > begin && from < end;
    }
};

// What a program uploaded to an ESP32, ESP32-S2 or ESP32-S3 finds besides
// the shared blocks: its RAM, where registers answer, the ROM, the clock
// CCOUNT counts and how the ROM's call leaves the registers.
struct XtensaProfile {
    std::vector<RamView> ram;
    std::vector<AddressRange> registers;  // loads and stores of whole words answer
    AddressRange rom;                     // reads answer; a call halts the chip
    std::uint32_t cpu_hz = 40'000'000;
    std::uint32_t entry_stack = 0;  // the ROM's a1 when it calls the entry
};

// Where a chip's eFuses keep the security state a client reads before
// writing or erasing (secure_boot_address 0: the chip has none).
struct SecurityFuses {
    std::uint32_t secure_boot_address = 0;
    int secure_boot_bit = 0;
    std::uint32_t crypt_count_address = 0;  // SPI_BOOT_CRYPT_CNT: odd popcount = encryption on
    int crypt_count_low_bit = 0;
    std::uint32_t manual_encrypt_disabled_address = 0;
    int manual_encrypt_disabled_bit = 0;
};

// What one chip's ROM loader looks like from the serial line.
struct ChipProfile {
    std::string name;          // option value, e.g. "esp32s3"
    std::string display_name;  // e.g. "ESP32-S3"
    bool esp8266_rom = false;  // 2 status bytes, fewer commands
    bool has_security_info = false;
    std::optional<std::uint32_t> security_chip_id;  // absent on ESP32-S2
    std::uint32_t security_api_version = 0;
    bool begin_takes_encrypt_word = false;  // FLASH_BEGIN carries a fifth word
    std::uint32_t crystal_mhz = 40;
    // UART0 divider register that autobaud sets, and the clock it divides
    // (clients estimate the crystal from it); absent where clients do not look.
    std::optional<std::uint32_t> uart_clkdiv_register;
    std::uint32_t uart_clock_hz = 0;
    // The clock CHANGE_BAUDRATE computes its divider for, when the ROM
    // believes in another one than uart_clock_hz: the line then runs at the
    // asked rate scaled by uart_clock_hz / rom_baud_clock_hz.
    std::uint32_t rom_baud_clock_hz = 0;
    SpiRegisters spi;
    std::map<std::uint32_t, std::uint32_t> registers;  // power-on values
    SecurityFuses fuses;
    std::vector<std::string> boot_log;  // printed on reset into download mode
    // Booting from flash instead: the boot mode its "rst:" line then names,
    // and where the second-stage bootloader sits.
    std::string flash_boot_mode = "boot:0x8 (SPI_FAST_FLASH_BOOT)";
    std::uint32_t bootloader_offset = 0;
    // The chip id an image's extended header must carry for the bootloader
    // to run it; absent on the ESP8266, whose images have no such header.
    std::optional<std::uint16_t> image_chip_id;
    // The ROM variable holding the console number, and the numbers of its
    // USB consoles (absent where the chip lacks that console).
    std::uint32_t console_address = 0;
    std::optional<std::uint32_t> usb_otg_console;
    std::optional<std::uint32_t> usb_jtag_console;
    WatchdogRegisters watchdog;

    bool has_console(Console console) const {
        switch (console) {
            case Console::kUart:
                return true;
            case Console::kUsbSerialJtag:
                return usb_jtag_console.has_value();
            case Console::kUsbOtg:
                return usb_otg_console.has_value();
        }
        return false;
    }
    std::optional<RiscvProfile> riscv;    // runs uploaded code
    bool runs_lx106_code = false;         // the ESP8266 machine runs uploaded code
    std::optional<XtensaProfile> xtensa;  // ESP32, S2, S3: runs uploaded call0 code
    PeripheralProfile peripherals;        // for the RISC-V and Xtensa machines
    // RAM the ROM loader itself uses: MEM_DATA there overwrites the ROM's
    // buffers or stack, and the loader goes silent.
    std::vector<AddressRange> rom_owned_ram;

    int status_bytes() const { return esp8266_rom ? 2 : 4; }
};

// nullopt for a name no profile exists for.
std::optional<ChipProfile> chip_profile(const std::string& name);
std::vector<std::string> chip_names();
// Fits the chip with another crystal (in MHz) where boards carry more than
// one: the ESP32 with 26 or 40 MHz. False for a crystal the chip is not
// made with.
bool set_crystal(ChipProfile& chip, std::uint32_t mhz);
// "uart", "usb-serial-jtag", "usb-otg"; nullopt for another name.

}  // namespace vchip
