/* The ROM's tinfl_decompress, which only computes and never waits. */
#include <stddef.h>

#include "stub/common/inflate.h"
#include "stub/riscv/chip_constants.h"
#include "stub/riscv/rom.h"

#define TINFL_FLAG_PARSE_ZLIB_HEADER 1u
#define TINFL_FLAG_HAS_MORE_INPUT 2u
/* Worked out from the ROM's header, not measured: with some room to spare. */
#define TINFL_DECOMPRESSOR_SIZE 10992u

typedef int (*rom_tinfl_fn)(void*, const uint8_t*, size_t*, uint8_t*, uint8_t*, size_t*, uint32_t);

static uint32_t decompressor[TINFL_DECOMPRESSOR_SIZE / 4 + 8];

void inflate_start(void) {
    decompressor[0] = 0; /* tinfl_init */
}

enum inflate_result inflate_step(const uint8_t* input, uint32_t* input_size, uint8_t* window,
                                 uint32_t offset, uint32_t* output_size) {
    size_t in_size = *input_size;
    size_t out_size = *output_size;
    const int status = ROM_CALL(rom_tinfl_fn, ROM_TINFL_DECOMPRESS)(
        decompressor, input, &in_size, window, window + offset, &out_size,
        TINFL_FLAG_PARSE_ZLIB_HEADER | TINFL_FLAG_HAS_MORE_INPUT);
    *input_size = (uint32_t)in_size;
    *output_size = (uint32_t)out_size;
    return status < 0 ? INFLATE_FAILED : (enum inflate_result)status;
}
