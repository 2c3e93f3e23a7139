/* Reading flash back for the host: its MD5 (SPI_FLASH_MD5) and its bytes
 * (READ_FLASH). Both read through `buffer`, which may be the request's own
 * packet buffer: the request has been read by then. */
#pragma once

#include <stdint.h>

void flash_md5(uint32_t address, uint32_t length, uint8_t digest[16], uint8_t* buffer,
               uint32_t buffer_size);
/* Streams flash as raw frames of `frame_size` bytes; the host acknowledges
 * with the byte count it has, and at most `window` frames may be
 * unacknowledged. Ends with a raw frame of the data's MD5. */
void flash_send(uint32_t address, uint32_t length, uint32_t frame_size, uint32_t window,
                uint8_t* buffer, uint32_t buffer_size);
