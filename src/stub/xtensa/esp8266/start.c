/* What the entry (xtensa/entry.S) calls on its own stack: zeroed data, the
 * console's interrupts off, the watchdog quiet, then the request loop. */
#include <stdint.h>

#include "stub/common/dispatch.h"
#include "stub/common/registers.h"
#include "stub/xtensa/esp8266/registers.h"
#include "stub/xtensa/esp8266/watchdog.h"

extern uint32_t stub_bss_start[];
extern uint32_t stub_bss_end[];

__attribute__((used, noreturn)) void stub_main(void) {
    for (uint32_t* word = stub_bss_start; word < stub_bss_end; ++word)
        *word = 0;
    /* The ROM's receive interrupt would still be pending: nothing is
     * enabled, nothing left to claim it. */
    reg_write(UART_INT_ENA, 0);
    reg_write(UART_INT_CLR, 0xFFFFFFFFu);
    watchdog_quiet();
    stub_serve();
    for (;;) {
    }
}
