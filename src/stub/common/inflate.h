/* Inflating FLASH_DEFL_DATA's zlib stream. The RISC-V chips' ROMs have an
 * inflater (riscv/rom_functions.c); chips whose ROM has none will take our
 * own C implementation of this interface, shared here. */
#pragma once

#include <stdint.h>

/* The output wraps around a window of this size, which also holds what
 * back-references reach. */
#define INFLATE_WINDOW_SIZE 0x8000u

enum inflate_result {
    INFLATE_FAILED = -1,
    INFLATE_DONE = 0,
    INFLATE_NEEDS_INPUT = 1,
    INFLATE_HAS_OUTPUT = 2,
};

/* Starts a new stream. */
void inflate_start(void);
/* Takes up to *input_size bytes and writes up to *output_size bytes at
 * `window + offset` (never past the window's end); both sizes are updated
 * to what was used and made. More input may follow. */
enum inflate_result inflate_step(const uint8_t* input, uint32_t* input_size, uint8_t* window,
                                 uint32_t offset, uint32_t* output_size);
