/*
 * Each watchdog block is unlocked with its key, changed, then relocked by writing zero.
 */
#include "stub/riscv/watchdogs.h"

#include "stub/common/registers.h"
#include "stub/riscv/chip_constants.h"

void watchdogs_quiet(void) {
    reg_write(MWDT_WPROTECT, WDT_KEY);
    /* Clears the enable and flash-boot-mode bits. */
    reg_write(MWDT_CONFIG0, reg_read(MWDT_CONFIG0) & ~((1u << 31) | (1u << 14)));
    /* Bit 22 makes the new configuration take effect. */
    reg_write(MWDT_CONFIG0, reg_read(MWDT_CONFIG0) | (1u << 22));
    reg_write(MWDT_WPROTECT, 0);

    reg_write(RWDT_WPROTECT, WDT_KEY);
    reg_write(RWDT_CONFIG0, 0);
    reg_write(RWDT_WPROTECT, 0);

    reg_write(SWD_WPROTECT, SWD_KEY);
    reg_write(SWD_CONF, reg_read(SWD_CONF) | SWD_AUTO_FEED);
    reg_write(SWD_WPROTECT, 0);
}
