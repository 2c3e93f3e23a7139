/*
 * Turns off the main-timer watchdogs and the RTC watchdog, and on chips with a super watchdog sets
 * it to feed itself. Every register group is write-protected, so each sequence unlocks with its
 * key first and relocks with 0 after its writes.
 */
#include "stub/soc/watchdogs.h"

#include <stdint.h>

#include "stub/common/registers.h"
#include "stub/soc/chip_registers.h"

/* Clearing EN alone leaves it running while flash-boot protection is on. */
static void main_timer_watchdog_off(uint32_t base) {
    reg_write(base + MWDT_WPROTECT, WDT_KEY);
    reg_write(base + MWDT_CONFIG0,
              reg_read(base + MWDT_CONFIG0) & ~(MWDT_ENABLE | MWDT_FLASHBOOT_MODE));
#if defined(MWDT_CONF_UPDATE)
    reg_write(base + MWDT_CONFIG0, reg_read(base + MWDT_CONFIG0) | MWDT_CONF_UPDATE);
#endif
    reg_write(base + MWDT_WPROTECT, 0);
}

void watchdogs_quiet(void) {
    main_timer_watchdog_off(MWDT0_BASE);
#if defined(MWDT1_BASE)
    main_timer_watchdog_off(MWDT1_BASE);
#endif

    reg_write(RWDT_WPROTECT, WDT_KEY);
    reg_write(RWDT_CONFIG0, 0);
    reg_write(RWDT_WPROTECT, 0);

#if defined(SWD_CONF)
    reg_write(SWD_WPROTECT, SWD_KEY);
    /* Read-modify-write keeps the rest of the super watchdog's config word and adds only
       auto-feed; this watchdog is not switched off. */
    reg_write(SWD_CONF, reg_read(SWD_CONF) | SWD_AUTO_FEED);
    reg_write(SWD_WPROTECT, 0);
#endif
}
