/* Erasing flash by units: whole 64 KiB blocks where they fit, sectors
 * elsewhere, and not at all where the flash reads blank already. */
#pragma once

#include <stdint.h>

#include "stub/common/hardware.h"

/* A whole 64 KiB block where one starts at `at` and fits below `end`. */
enum flash_erase_size erase_size_at(uint32_t at, uint32_t end);
uint32_t erase_length(enum flash_erase_size size);
/* Whether [address, address + length) reads 0xFF throughout; keeps the
 * console drained while it reads. */
int flash_is_blank(uint32_t address, uint32_t length);
/* Erases [from, to), whole sectors, with 64 KiB blocks where they fit.
 * Returns an enum stub_status. */
uint8_t erase_region(uint32_t from, uint32_t to);
