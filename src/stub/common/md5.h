/* MD5 for SPI_FLASH_MD5 and READ_FLASH's digest. The RISC-V chips' ROMs
 * have it (riscv/rom_md5.c); chips whose ROM has none we can call take our
 * own (common/md5.c). */
#pragma once

#include <stdint.h>

/* The ROMs' context is 88 bytes; so is a plain implementation's (state,
 * bit count, one 64-byte block). */
struct md5_context {
    uint32_t words[22];
};

void md5_begin(struct md5_context* context);
void md5_add(struct md5_context* context, const uint8_t* bytes, uint32_t length);
void md5_finish(struct md5_context* context, uint8_t digest[16]);
