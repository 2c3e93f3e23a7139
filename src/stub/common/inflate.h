/* Inflating FLASH_DEFL_DATA's zlib stream. The RISC-V chips' ROMs have an
 * inflater (riscv/rom_inflate.c); chips whose ROM has none we can call take
 * our own (common/inflate.c). */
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
 * to what was used and made. More input may follow. Copies reach back into
 * the window, so the caller leaves it alone and passes on the offset where
 * the last call stopped (wrapped at the window's end). NEEDS_INPUT: all input
 * is used; HAS_OUTPUT: the output room is full; DONE: the stream and its
 * checksum are complete (bytes after it are left unused). */
enum inflate_result inflate_step(const uint8_t* input, uint32_t* input_size, uint8_t* window,
                                 uint32_t offset, uint32_t* output_size);
