/*
 * Drives the ESP8266 hardware watchdog by its control and feed registers: quieting clears enable
 * and feeds once, biting sets enable and spins.
 */
#include "stub/xtensa/esp8266/watchdog.h"

#include "stub/common/registers.h"
#include "stub/xtensa/esp8266/registers.h"

void watchdog_quiet(void) {
    reg_write(HW_WDT_CTL, reg_read(HW_WDT_CTL) & ~HW_WDT_ENABLE);
    watchdog_feed();
}

void watchdog_feed(void) {
    reg_write(HW_WDT_FEED, HW_WDT_FEED_VALUE);
}

void watchdog_bite(void) {
    reg_write(HW_WDT_CTL, reg_read(HW_WDT_CTL) | HW_WDT_ENABLE);
    for (;;) {
    }
}
