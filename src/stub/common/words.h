/* Request parameters are little-endian 32-bit words. */
#pragma once

#include <stdint.h>

static inline uint32_t word_at(const uint8_t* bytes) {
    return bytes[0] | (uint32_t)bytes[1] << 8 | (uint32_t)bytes[2] << 16 | (uint32_t)bytes[3] << 24;
}
