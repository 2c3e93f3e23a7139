/* Writing flash from FLASH_BEGIN/DATA/END and their deflated forms, and
 * erasing regions. Flash is erased just in time: before programming,
 * sectors up to the next 64 KiB boundary, then whole 64 KiB blocks where
 * the write covers them; while the host is silent, ahead of the data. A
 * sector or block that reads blank already is not erased again, and a page
 * of 0xFF is not programmed. */
#pragma once

#include <stdint.h>

/* FLASH_(DEFL_)BEGIN's data. Returns an enum stub_status. */
uint8_t write_begin(const uint8_t* data, uint32_t length, int compressed, uint32_t flash_size);
/* FLASH_(DEFL_)DATA: checks the packet, answers it at once, then writes it,
 * so the host sends the next block meanwhile. A write error goes out with
 * the next answer. */
void write_data(uint8_t op, const uint8_t* data, uint32_t length, uint32_t checksum);
/* FLASH_(DEFL_)END. Returns an enum stub_status. */
uint8_t write_end(void);
/* Waiting for the host with the flash idle: starts erasing what the write
 * covers next, without waiting for the erase. */
void write_erase_ahead(void);
