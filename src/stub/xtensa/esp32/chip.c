/* Register access, delays, reset and the flash attach on the ESP32, S2 and
 * S3, none through the ROM: its code is windowed, ours call0. */
#include "stub/common/hardware.h"
#include "stub/common/registers.h"
#include "stub/soc/chip_registers.h"
#include "stub/xtensa/cycle_counter.h"

/* In download mode the CPU runs from the crystal (40 MHz at most) as far
 * as known; counting 80 cycles a microsecond keeps delays from being short
 * should it run faster. */
#define CYCLES_PER_MICROSECOND 80u

/* The RTC watchdog with a short first stage that resets the chip: the
 * value esptool writes for its watchdog reset, and 2000 slow-clock ticks. */
#define RWDT_RESET_CONFIG0 ((1u << 31) | (5u << 28) | (1u << 8) | 2u)
#define RWDT_RESET_TIMEOUT 2000u

uint32_t chip_read_register(uint32_t address) {
    return reg_read(address);
}

void chip_write_register(uint32_t address, uint32_t value) {
    reg_write(address, value);
}

void chip_delay_us(uint32_t microseconds) {
    cycle_delay(microseconds * CYCLES_PER_MICROSECOND);
}

/* The ROM's software_reset is windowed code: the RTC watchdog resets. */
void chip_reset(void) {
    reg_write(RWDT_WPROTECT, WDT_KEY);
    reg_write(RWDT_CONFIG1, RWDT_RESET_TIMEOUT);
    reg_write(RWDT_CONFIG0, RWDT_RESET_CONFIG0);
    reg_write(RWDT_WPROTECT, 0);
    for (;;) {
    }
}

/* The ROM's attach is windowed code too. The engine has the ROM loader
 * attach the flash (SPI_ATTACH) before it uploads the stub, and nothing
 * here changes the pins or SPI1's set-up afterwards: nothing to do. */
void flash_attach(uint32_t pins) {
    (void)pins;
}
