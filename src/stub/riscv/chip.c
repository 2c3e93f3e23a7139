/* Register access, delays, reset and the flash attach for the RISC-V chips,
 * the last three through the ROM. */
#include "stub/common/hardware.h"
#include "stub/common/registers.h"
#include "stub/riscv/chip_constants.h"
#include "stub/riscv/rom.h"

uint32_t chip_read_register(uint32_t address) {
    return reg_read(address);
}

void chip_write_register(uint32_t address, uint32_t value) {
    reg_write(address, value);
}

void chip_delay_us(uint32_t microseconds) {
    ROM_CALL(void (*)(uint32_t), ROM_DELAY_US)(microseconds);
}

void chip_reset(void) {
    ROM_CALL(void (*)(void), ROM_SOFTWARE_RESET)();
}

void flash_attach(uint32_t pins) {
    ROM_CALL(void (*)(uint32_t, int), ROM_SPI_ATTACH)(pins, 0);
}
