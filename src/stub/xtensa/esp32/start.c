/* What the entry (xtensa/entry.S) calls on its own stack: zeroed data, the
 * console's interrupts off, the watchdogs quiet, then the request loop. */
#include <stdint.h>

#include "stub/common/dispatch.h"
#include "stub/soc/console.h"
#include "stub/soc/watchdogs.h"

extern uint32_t stub_bss_start[];
extern uint32_t stub_bss_end[];

__attribute__((used, noreturn)) void stub_main(void) {
    for (uint32_t* word = stub_bss_start; word < stub_bss_end; ++word)
        *word = 0;
    console_interrupts_off();
    watchdogs_quiet();
    stub_serve();
}
