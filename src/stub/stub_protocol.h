/* The wire contract between our RAM stubs and the engine that uploads and
 * drives them. Plain C, included by the stubs of every architecture and by
 * the engine, so neither side types a value of the other.
 *
 * The framing is the ROM loader's: SLIP frames, an 8-byte header (direction,
 * opcode, data length, checksum or value), then the data. A stub answers with
 * two status bytes after the result: its error code (0 for success) and 0. */
#pragma once

#include <stdint.h>

/* Requests a stub answers. Where the ROM has the same request, the stub
 * takes its layout, except as noted. */
enum stub_opcode {
    /* Four words: size, blocks, block size, offset. No fifth (encryption)
     * word; the stub erases as the data arrives, so BEGIN answers at once. */
    STUB_OP_FLASH_BEGIN = 0x02,
    /* Four words (length, sequence, 0, 0), then the block. Answered on
     * receipt; a write error goes out with the next answer, or at END. */
    STUB_OP_FLASH_DATA = 0x03,
    /* One word: 0 resets the chip after the answer, anything else stays. */
    STUB_OP_FLASH_END = 0x04,
    STUB_OP_SYNC = 0x08,
    /* Groups of four words (address, value, mask, delay in microseconds). */
    STUB_OP_WRITE_REG = 0x09,
    STUB_OP_READ_REG = 0x0A,
    STUB_OP_SPI_SET_PARAMS = 0x0B,
    /* One word (the ROM takes two). */
    STUB_OP_SPI_ATTACH = 0x0D,
    /* Two words: the new rate and the rate the line runs at now. */
    STUB_OP_CHANGE_BAUDRATE = 0x0F,
    /* As FLASH_BEGIN, the size being the inflated length. */
    STUB_OP_FLASH_DEFL_BEGIN = 0x10,
    STUB_OP_FLASH_DEFL_DATA = 0x11,
    STUB_OP_FLASH_DEFL_END = 0x12,
    /* Result: 16 raw digest bytes (the ROM sends 32 hex digits). */
    STUB_OP_SPI_FLASH_MD5 = 0x13,
    /* The stubs' own requests. */
    STUB_OP_ERASE_FLASH = 0xD0,
    /* Two words: offset and size, both whole sectors. */
    STUB_OP_ERASE_REGION = 0xD1,
    /* Four words: offset, length, frame size (at most STUB_BLOCK_SIZE),
     * frames the host may leave unacknowledged. After the answer the flash
     * comes as raw frames; the host acknowledges each with one word, the
     * count of bytes it has; a raw 16-byte MD5 of the data ends it. */
    STUB_OP_READ_FLASH = 0xD2,
    /* Two words: offset and size, both whole sectors, erased while the
     * flash is otherwise idle (answered at once); a sector that reads blank
     * is not erased. Size 0 answers once everything asked for is erased.
     * Any request but the flash write's and this one waits for it first. */
    STUB_OP_ERASE_LATER = 0xD3,
};

/* The first status byte of an answer. */
enum stub_status {
    STUB_OK = 0x00,
    STUB_ERR_BAD_DATA_LEN = 0xC0,
    STUB_ERR_BAD_DATA_CHECKSUM = 0xC1,
    STUB_ERR_BAD_BLOCKSIZE = 0xC2,
    STUB_ERR_INVALID_COMMAND = 0xC3,
    STUB_ERR_FAILED_SPI_OP = 0xC4,
    STUB_ERR_FAILED_SPI_UNLOCK = 0xC5, /* esptool's code; ours do not unlock yet */
    STUB_ERR_NOT_IN_FLASH_MODE = 0xC6,
    STUB_ERR_INFLATE = 0xC7,
    STUB_ERR_NOT_ENOUGH_DATA = 0xC8,
    STUB_ERR_TOO_MUCH_DATA = 0xC9,
};

/* A frame too long for the stub is answered with opcode 0 and the status
 * bytes STUB_ERR_BAD_DATA_LEN, STUB_OVERSIZE_MARK. */
#define STUB_OVERSIZE_MARK 0xEEu

/* FLASH_DATA and FLASH_DEFL_DATA payload size, and the largest frame of
 * READ_FLASH. */
#define STUB_BLOCK_SIZE 0x4000u

/* The raw frame a stub sends once it runs. */
#define STUB_GREETING "OHAI"

/* The console a stub answers on. */
enum stub_console {
    STUB_CONSOLE_UART0 = 0,
    STUB_CONSOLE_USB_SERIAL_JTAG = 1,
};

/* At the start of the stub's data section (symbol `stub_params`); the host
 * fills it in before uploading, since it has already read the ROM's state. */
struct stub_params {
    uint32_t console; /* enum stub_console */
};
