/* What the shared code asks of the chip it runs on. Each architecture's
 * folder (riscv/, xtensa/) implements these for its chips; tests on the host may implement them
 * with fakes. Nothing here may wait without keeping the receive ring filled (console_receive). */
#pragma once

#include <stdint.h>

#include "stub/stub_protocol.h"

/* Written by the host before upload (stub_protocol.h). */
extern volatile struct stub_params stub_params;

/* ---- the console the host talks through ---- */

/* Moves what the receive FIFO holds into the receive ring (receive.h). */
void console_receive(void);
void console_send(uint8_t byte);
/* A frame is complete: hand it to the host now (USB sends whole packets). */
void console_frame_done(void);
/* Waits until everything sent has left the chip. */
void console_drain(void);
/* Called after CHANGE_BAUDRATE's answer went out: the line runs at
 * `old_baud` now (0: not known) and at `new_baud` from here on. */
void console_change_baud(uint32_t new_baud, uint32_t old_baud);

/* ---- the SPI flash ---- */

enum flash_erase_size { FLASH_ERASE_SECTOR, FLASH_ERASE_BLOCK, FLASH_ERASE_CHIP };

#define FLASH_SECTOR_SIZE 0x1000u
#define FLASH_BLOCK_SIZE 0x10000u
#define FLASH_PAGE_SIZE 0x100u

void flash_attach(uint32_t pins);
int flash_busy(void);
/* Waits for the flash, erases and waits again. Returns an enum stub_status. */
uint8_t flash_erase(enum flash_erase_size size, uint32_t address);
/* Starts an erase of the idle flash and returns at once: every later flash
 * call waits for it first. */
void flash_erase_start(enum flash_erase_size size, uint32_t address);
/* Programs bytes into erased flash; any length, any alignment. Returns an
 * enum stub_status. */
uint8_t flash_program(uint32_t address, const uint8_t* bytes, uint32_t length);
void flash_read(uint32_t address, uint8_t* out, uint32_t length);

/* ---- the rest of the chip ---- */

uint32_t chip_read_register(uint32_t address);
void chip_write_register(uint32_t address, uint32_t value);
void chip_delay_us(uint32_t microseconds);
/* Restarts the chip from its flash. */
void chip_reset(void);
