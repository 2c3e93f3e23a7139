/* Entry from the ROM's MEM_END: own stack, no interrupts, the chip set up,
 * then the shared request loop. */
#include <stddef.h>
#include <stdint.h>

#include "stub/common/dispatch.h"
#include "stub/common/hardware.h"
#include "stub/soc/watchdogs.h"

extern uint8_t stub_bss_start[];
extern uint8_t stub_bss_end[];

__attribute__((used, noreturn)) void stub_main(void) {
    __builtin_memset(stub_bss_start, 0, (size_t)(stub_bss_end - stub_bss_start));
    watchdogs_quiet();
    flash_attach(0);
    stub_serve();
}

__attribute__((section(".text.entry"), naked, used)) void stub_entry(void) {
    __asm__ volatile(
        "la sp, stub_stack_top\n"
        "csrci mstatus, 8\n"
        "j stub_main\n");
}
