/* Request parameters, and the SPI controllers' data registers, are
 * little-endian 32-bit words. */
#pragma once

#include <stdint.h>

/* A word of a byte buffer known to be word-aligned: reads and writes it
 * whole, and may alias the bytes. */
typedef uint32_t __attribute__((may_alias, aligned(4))) aligned_word;

static inline int word_aligned(const void* bytes) {
    return ((uintptr_t)bytes & 3u) == 0;
}

static inline uint32_t word_at(const uint8_t* bytes) {
    return bytes[0] | (uint32_t)bytes[1] << 8 | (uint32_t)bytes[2] << 16 | (uint32_t)bytes[3] << 24;
}

/* Up to four bytes as such a word, the missing high bytes zero. */
static inline uint32_t word_of(const uint8_t* bytes, uint32_t available) {
    if (available >= 4)
        return word_aligned(bytes) ? *(const aligned_word*)bytes : word_at(bytes);
    uint32_t word = 0;
    for (uint32_t i = 0; i < available; ++i)
        word |= (uint32_t)bytes[i] << (8 * i);
    return word;
}
