/* The core's cycle counter (CCOUNT), for delays without the ROM. */
#pragma once

#include <stdint.h>

static inline uint32_t cycle_count(void) {
    uint32_t count;
    __asm__ volatile("rsr %0, ccount" : "=a"(count));
    return count;
}
