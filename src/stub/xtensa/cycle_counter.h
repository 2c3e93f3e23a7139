/* The core's cycle counter (CCOUNT), for delays without the ROM. */
#pragma once

#include <stdint.h>

static inline uint32_t cycle_count(void) {
    uint32_t count;
    __asm__ volatile("rsr %0, ccount" : "=a"(count));
    return count;
}

/* Also bounded by a count of turns (each takes several cycles), so a
 * counter that does not run cannot hang it. */
static inline void cycle_delay(uint32_t cycles) {
    const uint32_t start = cycle_count();
    for (uint32_t turns = 0; turns < cycles && cycle_count() - start < cycles; ++turns) {
    }
}
