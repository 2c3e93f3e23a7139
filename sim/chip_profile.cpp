#include "sim/chip_profile.h"

// Register values are picked so that a client decoding them the way the ROM
// documentation describes prints a common part: the MAC, revision, package,
// features and crystal below. Anything not listed reads as 0, which means
// "not burnt" for every eFuse a client consults (no secure boot, no flash
// encryption, UART console rather than USB).

namespace vchip {

namespace {

constexpr std::uint32_t kChipDetectMagic = 0x40001000;
constexpr std::uint32_t kEsp32Ck8m = 0x80;
constexpr std::uint32_t kEsp32RtcCalibration = 820;
constexpr std::uint32_t kEsp32RtcCalibrationRegister = 0x3FF5F06C;

SpiRegisters esp8266_spi() {
    SpiRegisters spi;
    spi.base = 0x60000200;
    spi.w0 = 0x40;
    spi.address_left_aligned = true;
    return spi;
}

SpiRegisters esp32_spi() {
    SpiRegisters spi;
    spi.base = 0x3FF42000;
    spi.mosi_dlen = 0x28;
    spi.miso_dlen = 0x2C;
    spi.w0 = 0x80;
    spi.address_left_aligned = true;
    return spi;
}

// ESP32-S2 and every later chip share one layout at different bases.
SpiRegisters later_spi(std::uint32_t base) {
    SpiRegisters spi;
    spi.base = base;
    spi.usr = 0x18;
    spi.usr1 = 0x1C;
    spi.usr2 = 0x20;
    spi.mosi_dlen = 0x24;
    spi.miso_dlen = 0x28;
    spi.w0 = 0x58;
    spi.rd_status = 0x2C;
    return spi;
}

constexpr std::uint32_t kWatchdogKey = 0x50D83AA1;
constexpr std::uint32_t kSuperWatchdogKey = 0x8F1D312A;

// C3 and C2 share the RTC watchdog block layout, C6 and H2 the LP one.
void rtc_watchdogs(PeripheralProfile& blocks, std::uint32_t config0, std::uint32_t config1,
                   std::uint32_t feed, std::uint32_t wprotect, std::uint32_t swd_conf,
                   std::uint32_t swd_wprotect) {
    blocks.rwdt_config0 = config0;
    blocks.rwdt_config1 = config1;
    blocks.rwdt_feed = feed;
    blocks.rwdt_wprotect = wprotect;
    blocks.swd_conf = swd_conf;
    blocks.swd_wprotect = swd_wprotect;
}

constexpr std::uint32_t kS3UartClkConf = 0x60000078;

ChipProfile esp8266() {
    ChipProfile chip;
    chip.name = "esp8266";
    chip.display_name = "ESP8266";
    chip.esp8266_rom = true;
    chip.crystal_mhz = 26;
    chip.spi = esp8266_spi();
    chip.registers = {
        {kChipDetectMagic, 0xFFF0C101},
        // MAC 18:fe:34:a1:b2:c3 (OUI chosen by r1[23..16] = 0), ESP8266EX.
        {0x3FF00050, 0xC3000000},
        {0x3FF00054, 0x0000A1B2},
        {0x3FF00058, 0x00000000},
        {0x3FF0005C, 0x00000000},
    };
    // The UART runs from twice the 26 MHz crystal.
    chip.uart_clkdiv_register = 0x60000014;
    chip.uart_clock_hz = 52'000'000;
    chip.runs_lx106_code = true;
    return chip;
}

ChipProfile esp32() {
    ChipProfile chip;
    chip.name = "esp32";
    chip.image_chip_id = 0;
    // Revision 3.0 moved the secure boot bit from 4 to 5.
    chip.fuses = {0x3FF5A018, 5, 0x3FF5A000, 20, 0x3FF5A018, 7};
    chip.display_name = "ESP32";
    chip.spi = esp32_spi();
    chip.registers = {
        {kChipDetectMagic, 0x00F01D83},
        {0x3FF5A000, 0x00000000},
        // MAC 24:0a:c4:12:34:56; the top half of word 2 is its CRC.
        {0x3FF5A004, 0xC4123456},
        {0x3FF5A008, 0x00A5240A},
        // Package D0WD, revision bit 0, dual core, BT enabled.
        {0x3FF5A00C, 0x00008200},
        // 8 MHz oscillator calibration byte used for the baud correction.
        {0x3FF5A010, kEsp32Ck8m},
        // Revision bit 1, minor revision 0, default SPI pads.
        {0x3FF5A014, 0x00100000},
        {0x3FF5A018, 0x00000000},
        // APB_CTL_DATE with bit 31 set: revision bit 2, so v3.0.
        {0x3FF6607C, 0x96042000},
        // RTC 8 MHz calibration: the ROM clock computes to 41 MHz.
        {kEsp32RtcCalibrationRegister, kEsp32RtcCalibration << 7},
    };
    chip.uart_clkdiv_register = 0x3FF40014;
    chip.uart_clock_hz = 40'000'000;
    // The ROM sets its baud divider from the drifting 8 MHz oscillator and
    // takes its clock for 41 MHz: a client that does not scale the rate it
    // asks for by 41/40 gets a line about 2.4 % slow.
    chip.rom_baud_clock_hz = kEsp32RtcCalibration * 15625 * kEsp32Ck8m / 40;
    chip.boot_log = {
        "ets Jun  8 2016 00:22:57", "",
        "rst:0x1 (POWERON_RESET),boot:0x3 (DOWNLOAD_BOOT(UART0/UART1/SDIO_REI_REO_V2))",
        "waiting for download"};
    chip.flash_boot_mode = "boot:0x13 (SPI_FAST_FLASH_BOOT)";
    chip.bootloader_offset = 0x1000;

    XtensaProfile xtensa;
    // SRAM2 (and the ROM's part of it) and SRAM1's data view for data;
    // SRAM0 for code. SRAM1's reversed instruction view is not modelled.
    xtensa.ram = {{0x3FFAE000, 0x52000, 0, false}, {0x40080000, 0x20000, 0x52000, true}};
    xtensa.registers = {{0x3FF00000, 0x3FF80000}, {0x60000000, 0x60040000}};
    xtensa.rom = {0x40000000, 0x40070000};
    xtensa.cpu_hz = chip.uart_clock_hz;
    xtensa.entry_stack = 0x3FFE3E00;  // inside the PRO CPU's ROM stack
    chip.xtensa = xtensa;
    chip.rom_owned_ram = {{0x3FFAE000, 0x3FFB0000}, {0x3FFE0000, 0x40000000}};
    PeripheralProfile& blocks = chip.peripherals;
    blocks.uart0 = 0x3FF40000;
    blocks.uart0_alias = 0x60000000;
    blocks.uart_count_mask = 0xFF;
    blocks.uart_divider_mask = 0xFFFFF;
    blocks.mwdt_bases = {0x3FF5F000, 0x3FF60000};
    rtc_watchdogs(blocks, 0x3FF4808C, 0x3FF48090, 0x3FF480A0, 0x3FF480A4, 0, 0);
    blocks.slow_clock_hz = 150'000;
    return chip;
}

ChipProfile esp32s2() {
    ChipProfile chip;
    chip.name = "esp32s2";
    chip.image_chip_id = 2;
    chip.fuses = {0x3F41A038, 20, 0x3F41A034, 18, 0x3F41A030, 19};
    chip.display_name = "ESP32-S2";
    chip.has_security_info = true;
    chip.begin_takes_encrypt_word = true;
    chip.spi = later_spi(0x3F402000);
    chip.registers = {
        {kChipDetectMagic, 0x000007C6},
        // MAC 7c:df:a1:01:02:03.
        {0x3F41A044, 0xA1010203},
        {0x3F41A048, 0x00007CDF},
        // Revision v0.0, no embedded flash or PSRAM.
        {0x3F41A050, 0x00000000},
        {0x3F41A054, 0x00000000},
        // BLK2 calibration version 2.
        {0x3F41A06C, 0x00000020},
    };
    chip.boot_log = {"ESP-ROM:esp32s2-rc4-20191025", "Build:Oct 25 2019",
                     "rst:0x1 (POWERON),boot:0x0 (DOWNLOAD(USB/UART0/1))", "waiting for download"};
    chip.bootloader_offset = 0x1000;
    chip.console_address = 0x3FFFFD14;
    chip.usb_otg_console = 2;
    chip.watchdog = {0x3F408094, 0x3F408098, 0x3F4080AC, 0, 0, 0, 0, 90'000};
    // The ROM runs UART0 from the 40 MHz APB clock.
    chip.uart_clkdiv_register = 0x3F400014;
    chip.uart_clock_hz = 40'000'000;

    XtensaProfile xtensa;
    // One SRAM on the data bus and, 0x70000 higher, on the instruction bus.
    xtensa.ram = {{0x3FFB0000, 0x50000, 0, false}, {0x40020000, 0x50000, 0, true}};
    xtensa.registers = {{0x3F400000, 0x3F500000}, {0x60000000, 0x60100000}};
    xtensa.rom = {0x40000000, 0x40020000};
    xtensa.entry_stack = 0x3FFFE600;
    chip.xtensa = xtensa;
    chip.rom_owned_ram = {{0x3FFB0000, 0x3FFB8000},
                          {0x3FFEAB00, 0x40000000},
                          {0x40020000, 0x40028000},
                          {0x4005AB00, 0x40070000}};
    PeripheralProfile& blocks = chip.peripherals;
    blocks.uart0 = 0x3F400000;
    blocks.uart0_alias = 0x60000000;
    blocks.uart_divider_mask = 0xFFFFF;
    blocks.mwdt_bases = {0x3F41F000, 0x3F420000};
    rtc_watchdogs(blocks, 0x3F408094, 0x3F408098, 0x3F4080A8, 0x3F4080AC, 0x3F4080B0, 0x3F4080B4);
    blocks.swd_key = kSuperWatchdogKey;
    blocks.slow_clock_hz = chip.watchdog.slow_clock_hz;
    return chip;
}

ChipProfile esp32s3() {
    ChipProfile chip;
    chip.name = "esp32s3";
    chip.image_chip_id = 9;
    chip.fuses = {0x60007038, 20, 0x60007034, 18, 0x60007030, 20};
    chip.display_name = "ESP32-S3";
    chip.has_security_info = true;
    chip.security_chip_id = 9;
    chip.begin_takes_encrypt_word = true;
    chip.spi = later_spi(0x60002000);
    chip.registers = {
        // Older clients still read the chip id here.
        {kChipDetectMagic, 0x00000009},
        // MAC 7c:df:a1:e0:12:34.
        {0x60007044, 0xA1E01234},
        {0x60007048, 0x00007CDF},
        // QFN56, minor revision 2, eFuse block version 1.3, no embedded memory.
        {0x60007050, 0x03080000},
        {0x60007054, 0x00000000},
        {0x60007058, 0x00000000},
        {0x6000706C, 0x00000001},
    };
    chip.boot_log = {"ESP-ROM:esp32s3-20210327", "Build:Mar 27 2021",
                     "rst:0x1 (POWERON),boot:0x0 (DOWNLOAD(USB/UART0))", "waiting for download"};
    chip.console_address = 0x3FCEF14C;
    chip.usb_otg_console = 3;
    chip.usb_jtag_console = 4;
    chip.watchdog = {0x60008098, 0x6000809C, 0x600080B0, 0x600080B4,
                     1u << 31,   0x600080B8, 0x8F1D312A, 136'000};
    // Model choice: the ROM leaves UART0 on the 40 MHz crystal (SCLK_SEL 3)
    // with SCLK_DIV_NUM at its reset value 1, so the UART divides 20 MHz.
    chip.registers[kS3UartClkConf] = 3u << 20 | 1u << 12;
    chip.uart_clkdiv_register = 0x60000014;
    chip.uart_clock_hz = 20'000'000;

    XtensaProfile xtensa;
    // SRAM1 on the data bus and, 0x6F0000 higher, on the instruction bus;
    // SRAM0 (instruction bus only) below it.
    xtensa.ram = {{0x3FC88000, 0x68000, 0, false},
                  {0x40378000, 0x68000, 0, true},
                  {0x40370000, 0x8000, 0x68000, true}};
    xtensa.registers = {{0x60000000, 0x60100000}};
    xtensa.rom = {0x40000000, 0x40060000};
    xtensa.entry_stack = 0x3FCEB600;
    chip.xtensa = xtensa;
    chip.rom_owned_ram = {
        {0x3FCD7E00, 0x3FCF0000}, {0x40370000, 0x40378000}, {0x403C7E00, 0x403E0000}};
    PeripheralProfile& blocks = chip.peripherals;
    blocks.uart_clk_conf = kS3UartClkConf;
    blocks.uart_source_hz = 40'000'000;
    blocks.usb_serial_jtag_base = 0x60038000;
    blocks.mwdt_bases = {0x6001F000, 0x60020000};
    rtc_watchdogs(blocks, 0x60008098, 0x6000809C, 0x600080AC, 0x600080B0, 0x600080B4, 0x600080B8);
    blocks.swd_key = kSuperWatchdogKey;
    blocks.slow_clock_hz = chip.watchdog.slow_clock_hz;
    return chip;
}

ChipProfile esp32c3() {
    ChipProfile chip;
    chip.name = "esp32c3";
    chip.image_chip_id = 5;
    chip.fuses = {0x60008838, 20, 0x60008834, 18, 0x60008830, 20};
    chip.display_name = "ESP32-C3";
    chip.has_security_info = true;
    chip.security_chip_id = 5;
    chip.security_api_version = 1;
    chip.begin_takes_encrypt_word = true;
    chip.spi = later_spi(0x60002000);
    chip.registers = {
        {kChipDetectMagic, 0x1B31506F},
        // MAC 34:85:18:01:02:03.
        {0x60008844, 0x18010203},
        {0x60008848, 0x00003485},
        // QFN32, revision v0.4, no embedded flash.
        {0x60008850, 0x00100000},
        {0x60008854, 0x00000000},
        {0x60008858, 0x00000000},
    };
    chip.boot_log = {"ESP-ROM:esp32c3-api1-20210207", "Build:Feb  7 2021",
                     "rst:0x1 (POWERON),boot:0x5 (DOWNLOAD(USB/UART0/1))", "waiting for download"};
    chip.flash_boot_mode = "boot:0xc (SPI_FAST_FLASH_BOOT)";
    // Revisions before v1.1 keep the console number one word higher.
    chip.console_address = 0x3FCDF07C;
    chip.usb_jtag_console = 3;
    chip.watchdog = {0x60008090, 0x60008094, 0x600080A8, 0x600080AC,
                     1u << 31,   0x600080B0, 0x8F1D312A, 136'000};
    chip.uart_clkdiv_register = 0x60000014;
    chip.uart_clock_hz = 40'000'000;
    RiscvProfile riscv;
    riscv.dram_base = 0x3FC80000;
    riscv.dram_size = 384 << 10;
    riscv.iram_offset = 0x700000;
    riscv.rom_end = 0x40060000;
    chip.peripherals.usb_serial_jtag_base = 0x60043000;
    riscv.console_variable = 0x3FCDF07C;  // revision below 1.1
    chip.peripherals.mwdt_bases = {0x6001F000};
    rtc_watchdogs(chip.peripherals, 0x60008090, chip.watchdog.config1, 0x600080A4, 0x600080A8,
                  0x600080AC, 0x600080B0);
    chip.peripherals.slow_clock_hz = chip.watchdog.slow_clock_hz;
    chip.peripherals.swd_key = kSuperWatchdogKey;
    riscv.rom_routines = {
        {0x40000164, RomRoutine::kSpiAttach},       {0x40000050, RomRoutine::kDelayMicroseconds},
        {0x40000090, RomRoutine::kSoftwareReset},   {0x40000614, RomRoutine::kMd5Init},
        {0x40000618, RomRoutine::kMd5Update},       {0x4000061C, RomRoutine::kMd5Final},
        {0x400000F4, RomRoutine::kTinflDecompress},
    };
    chip.riscv = riscv;
    return chip;
}

ChipProfile esp32c6() {
    ChipProfile chip;
    chip.name = "esp32c6";
    chip.image_chip_id = 13;
    chip.fuses = {0x600B0838, 20, 0x600B0834, 18, 0x600B0830, 20};
    chip.display_name = "ESP32-C6";
    chip.has_security_info = true;
    chip.security_chip_id = 13;
    chip.begin_takes_encrypt_word = true;
    chip.spi = later_spi(0x60003000);
    chip.registers = {
        {kChipDetectMagic, 0x2CE0806F},
        // Base MAC 60:55:f7:2c:a2:aa, extension ff:fe.
        {0x600B0844, 0xF72CA2AA},
        {0x600B0848, 0xFFFE6055},
        // QFN40, revision v0.1, no embedded flash.
        {0x600B0850, 0x00040000},
        {0x600B0854, 0x00000000},
    };
    chip.boot_log = {"ESP-ROM:esp32c6-20220919", "Build:Sep 19 2022",
                     "rst:0x1 (POWERON),boot:0x4 (DOWNLOAD(USB/UART0/SDIO_FEI_FEO))",
                     "waiting for download"};
    chip.console_address = 0x4087F580;
    chip.usb_jtag_console = 3;
    chip.watchdog = {0x600B1C00, 0x600B1C04, 0x600B1C18, 0x600B1C1C,
                     1u << 18,   0x600B1C20, 0x50D83AA1, 150'000};
    chip.uart_clkdiv_register = 0x60000014;
    chip.uart_clock_hz = 40'000'000;
    RiscvProfile riscv;
    riscv.dram_base = 0x40800000;
    riscv.dram_size = 512 << 10;
    riscv.rom_end = 0x40050000;
    chip.peripherals.uart_count_mask = 0xFF;
    chip.peripherals.uart_reg_update = true;
    chip.peripherals.usb_serial_jtag_base = 0x6000F000;
    riscv.console_variable = 0x4087F580;
    chip.peripherals.mwdt_bases = {0x60008000};
    rtc_watchdogs(chip.peripherals, 0x600B1C00, chip.watchdog.config1, 0x600B1C14, 0x600B1C18,
                  0x600B1C1C, 0x600B1C20);
    chip.peripherals.slow_clock_hz = chip.watchdog.slow_clock_hz;
    chip.peripherals.swd_auto_feed_bit = 18;
    chip.peripherals.swd_feed_bit = 31;
    chip.peripherals.swd_key = kWatchdogKey;
    riscv.rom_routines = {
        {0x400001DC, RomRoutine::kSpiAttach},       {0x40000040, RomRoutine::kDelayMicroseconds},
        {0x40000090, RomRoutine::kSoftwareReset},   {0x4000074C, RomRoutine::kMd5Init},
        {0x40000750, RomRoutine::kMd5Update},       {0x40000754, RomRoutine::kMd5Final},
        {0x400000F8, RomRoutine::kTinflDecompress},
    };
    chip.riscv = riscv;
    return chip;
}

ChipProfile esp32h2() {
    ChipProfile chip;
    chip.name = "esp32h2";
    chip.image_chip_id = 16;
    chip.fuses = {0x600B0838, 20, 0x600B0834, 18, 0x600B0830, 20};
    chip.display_name = "ESP32-H2";
    chip.has_security_info = true;
    chip.security_chip_id = 16;
    chip.begin_takes_encrypt_word = true;
    chip.crystal_mhz = 32;
    chip.spi = later_spi(0x60003000);
    chip.registers = {
        {kChipDetectMagic, 0xD7B73E80},
        // Base MAC 60:55:f7:ab:cd:ef, extension ff:fe.
        {0x600B0844, 0xF7ABCDEF},
        {0x600B0848, 0xFFFE6055},
        // Revision v0.1, package 0.
        {0x600B0850, 0x00040000},
        {0x600B0854, 0x00000000},
    };
    chip.boot_log = {"ESP-ROM:esp32h2-20221101", "Build:Nov  1 2022",
                     "rst:0x1 (POWERON),boot:0x4 (DOWNLOAD(USB/UART0))", "waiting for download"};
    chip.console_address = 0x4084FEFC;
    chip.usb_jtag_console = 3;
    chip.watchdog = {0x600B1C00, 0x600B1C04, 0x600B1C1C, 0x600B1C20,
                     1u << 18,   0x600B1C24, 0x50D83AA1, 150'000};
    chip.uart_clkdiv_register = 0x60000014;
    chip.uart_clock_hz = 32'000'000;
    RiscvProfile riscv;
    riscv.dram_base = 0x40800000;
    riscv.dram_size = 320 << 10;
    riscv.rom_end = 0x40020000;
    chip.peripherals.uart_count_mask = 0xFF;
    chip.peripherals.uart_reg_update = true;
    chip.peripherals.usb_serial_jtag_base = 0x6000F000;
    riscv.console_variable = 0x4084FEFC;
    chip.peripherals.mwdt_bases = {0x60009000};
    rtc_watchdogs(chip.peripherals, 0x600B1C00, chip.watchdog.config1, 0x600B1C18, 0x600B1C1C,
                  0x600B1C20, 0x600B1C24);
    chip.peripherals.slow_clock_hz = chip.watchdog.slow_clock_hz;
    chip.peripherals.swd_auto_feed_bit = 18;
    chip.peripherals.swd_feed_bit = 31;
    chip.peripherals.swd_key = kWatchdogKey;
    riscv.rom_routines = {
        {0x400001D4, RomRoutine::kSpiAttach},       {0x40000040, RomRoutine::kDelayMicroseconds},
        {0x40000090, RomRoutine::kSoftwareReset},   {0x40000718, RomRoutine::kMd5Init},
        {0x4000071C, RomRoutine::kMd5Update},       {0x40000720, RomRoutine::kMd5Final},
        {0x400000F8, RomRoutine::kTinflDecompress},
    };
    chip.riscv = riscv;
    return chip;
}

ChipProfile esp32c2() {
    ChipProfile chip;
    chip.name = "esp32c2";
    chip.image_chip_id = 12;
    chip.fuses = {0x60008830, 21, 0x60008830, 18, 0x60008830, 6};
    chip.display_name = "ESP32-C2";
    chip.has_security_info = true;
    chip.security_chip_id = 12;
    chip.security_api_version = 1;
    chip.begin_takes_encrypt_word = true;
    chip.crystal_mhz = 26;
    // This ROM computes its baud divider for a 40 MHz crystal.
    chip.rom_baud_clock_hz = 40'000'000;
    chip.spi = later_spi(0x60002000);
    chip.registers = {
        {kChipDetectMagic, 0x6F51306F},
        // MAC 08:3a:8d:01:02:03; bits 21..16 of the second word give v1.0.
        {0x60008840, 0x8D010203},
        {0x60008844, 0x0010083A},
    };
    chip.uart_clkdiv_register = 0x60000014;
    chip.uart_clock_hz = 26'000'000;
    // With a 26 MHz crystal this ROM logs at 74880 baud: garbage at 115200.
    chip.watchdog = {0x60008084, 0x60008088, 0x6000809C, 0, 0, 0, 0, 136'000};
    RiscvProfile riscv;
    riscv.dram_base = 0x3FCA0000;
    riscv.dram_size = 256 << 10;
    riscv.iram_offset = 0x6E0000;
    riscv.rom_end = 0x40090000;
    chip.peripherals.mwdt_bases = {0x6001F000};
    rtc_watchdogs(chip.peripherals, 0x60008084, chip.watchdog.config1, 0x60008098, 0x6000809C,
                  0x600080A0, 0x600080A4);
    chip.peripherals.slow_clock_hz = chip.watchdog.slow_clock_hz;
    chip.peripherals.swd_key = kSuperWatchdogKey;
    riscv.rom_routines = {
        {0x40000178, RomRoutine::kSpiAttach},        {0x40000044, RomRoutine::kDelayMicroseconds},
        {0x40000088, RomRoutine::kSoftwareReset},    {0x40002BE4, RomRoutine::kMbedtlsMd5Starts},
        {0x40002BE8, RomRoutine::kMbedtlsMd5Update}, {0x40002BEC, RomRoutine::kMbedtlsMd5Finish},
        {0x400000EC, RomRoutine::kTinflDecompress},
    };
    chip.riscv = riscv;
    return chip;
}

}  // namespace

std::optional<ChipProfile> chip_profile(const std::string& name) {
    if (name == "esp8266")
        return esp8266();
    if (name == "esp32")
        return esp32();
    if (name == "esp32s2")
        return esp32s2();
    if (name == "esp32s3")
        return esp32s3();
    if (name == "esp32c3")
        return esp32c3();
    if (name == "esp32c6")
        return esp32c6();
    if (name == "esp32h2")
        return esp32h2();
    if (name == "esp32c2")
        return esp32c2();
    return std::nullopt;
}

bool set_crystal(ChipProfile& chip, std::uint32_t mhz) {
    if (mhz == chip.crystal_mhz)
        return true;
    if (chip.name != "esp32" || (mhz != 26 && mhz != 40))
        return false;
    // The UART and the CPU run from the crystal; the RTC calibration counts
    // crystal cycles, so the ROM's estimate of its clock scales with it.
    const std::uint32_t calibration = kEsp32RtcCalibration * mhz / 40;
    chip.crystal_mhz = mhz;
    chip.uart_clock_hz = mhz * 1'000'000;
    chip.rom_baud_clock_hz = calibration * 15625 * kEsp32Ck8m / 40;
    chip.registers[kEsp32RtcCalibrationRegister] = calibration << 7;
    chip.xtensa->cpu_hz = chip.uart_clock_hz;
    return true;
}

const char* console_name(Console console) {
    switch (console) {
        case Console::kUsbSerialJtag:
            return "usb-serial-jtag";
        case Console::kUsbOtg:
            return "usb-otg";
        case Console::kUart:
            break;
    }
    return "uart";
}

std::vector<std::string> chip_names() {
    return {"esp32", "esp32s2", "esp32s3", "esp32c3", "esp32c6", "esp32h2", "esp32c2", "esp8266"};
}

}  // namespace vchip
