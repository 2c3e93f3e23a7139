#include "stub/common/erasing.h"

#include "stub/stub_protocol.h"

/* Bytes read at a time when looking for blank flash; the console is
 * looked at between pieces. */
#define BLANK_PIECE 512u

enum flash_erase_size erase_size_at(uint32_t at, uint32_t end) {
    return at % FLASH_BLOCK_SIZE == 0 && end - at >= FLASH_BLOCK_SIZE ? FLASH_ERASE_BLOCK
                                                                      : FLASH_ERASE_SECTOR;
}

uint32_t erase_length(enum flash_erase_size size) {
    return size == FLASH_ERASE_BLOCK ? FLASH_BLOCK_SIZE : FLASH_SECTOR_SIZE;
}

/* Flash that reads 0xFF throughout needs no erase, as where a write cut
 * short is resumed. Reading stops at the first word that is not 0xFF, so
 * written flash costs one piece. A piece takes about as long to read as
 * 50 bytes take to arrive at 2 Mbaud: the receive FIFO keeps up. */
int flash_is_blank(uint32_t address, uint32_t length) {
    uint32_t piece[BLANK_PIECE / 4];
    for (uint32_t done = 0; done < length; done += BLANK_PIECE) {
        flash_read(address + done, (uint8_t*)piece, BLANK_PIECE);
        for (uint32_t i = 0; i < BLANK_PIECE / 4; ++i) {
            if (piece[i] != 0xFFFFFFFFu)
                return 0;
        }
        console_receive();
    }
    return 1;
}

uint8_t erase_region(uint32_t from, uint32_t to) {
    while (from < to) {
        const enum flash_erase_size size = erase_size_at(from, to);
        const uint8_t error = flash_erase(size, from);
        if (error)
            return error;
        from += erase_length(size);
    }
    return STUB_OK;
}
