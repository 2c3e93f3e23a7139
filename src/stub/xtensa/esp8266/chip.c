/* Register access, delays and reset on the ESP8266, none through the ROM. */
#include "stub/common/hardware.h"
#include "stub/common/registers.h"
#include "stub/xtensa/cycle_counter.h"
#include "stub/xtensa/esp8266/registers.h"
#include "stub/xtensa/esp8266/watchdog.h"

uint32_t chip_read_register(uint32_t address) {
    return reg_read(address);
}

void chip_write_register(uint32_t address, uint32_t value) {
    reg_write(address, value);
}

void chip_delay_us(uint32_t microseconds) {
    cycle_delay(microseconds * CYCLES_PER_MICROSECOND);
}

/* The ROM's software_reset is not ours to call: the watchdog resets. */
void chip_reset(void) {
    watchdog_bite();
}
