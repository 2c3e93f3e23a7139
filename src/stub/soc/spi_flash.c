/* The SPI flash through SPI1, with single-line user commands (WREN, SE, BE,
 * CE, PP of at most 64 bytes inside a page, READ, RDSR) rather than the
 * ROM's flash functions, which return only when the flash is idle again:
 * every busy wait here keeps the receive FIFO drained. The chip's own code
 * attaches the flash (flash_attach). */
#include "stub/common/hardware.h"
#include "stub/common/registers.h"
#include "stub/common/words.h"
#include "stub/soc/chip_registers.h"

#if defined(SPI_MEM_LAYOUT)
#define SPI_USER (SPI1_BASE + 0x18u)
#define SPI_W0 (SPI1_BASE + 0x58u)
#define SPI_CMD_PROGRAM_ERASE (1u << 17)
#else
#define SPI_USER (SPI1_BASE + 0x1Cu)
#define SPI_W0 (SPI1_BASE + 0x80u)
#define SPI_CMD_PROGRAM_ERASE 0u
#define SPI_ADDRESS_FROM_TOP 1
#endif
#define SPI_CMD (SPI1_BASE + 0x00u)
#define SPI_ADDR (SPI1_BASE + 0x04u)
#define SPI_CTRL (SPI1_BASE + 0x08u)
#define SPI_USER1 (SPI_USER + 0x04u)
#define SPI_USER2 (SPI_USER + 0x08u)
#define SPI_MOSI_DLEN (SPI_USER + 0x0Cu)
#define SPI_MISO_DLEN (SPI_USER + 0x10u)

#define SPI_CMD_USR (1u << 18)
#define SPI_USR_COMMAND (1u << 31)
#define SPI_USR_ADDR (1u << 30)
#define SPI_USR_MISO (1u << 28)
#define SPI_USR_MOSI (1u << 27)
/* Command, address, dummy, MISO and MOSI phases. */
#define SPI_USR_PHASES (0x1Fu << 27)
#define SPI_USR_FWRITE_LINES (0xFu << 12)
#define ADDRESS_BITS 24u

/* The W registers hold 64 bytes; a program must also stay in its page. */
#define SPI_CHUNK 64u
#define PAGE 256u

enum {
    SPI_READ_DATA = 0x03,
    SPI_WREN = 0x06,
    SPI_RDSR = 0x05,
    SPI_PP = 0x02,
    SPI_SE = 0x20,
    SPI_BE = 0xD8,
    SPI_CE = 0xC7
};

#define STATUS_BUSY 1u
#define STATUS_WRITE_ENABLED 2u

/* SPI1 done with its command, and where the cache's SPI0 shares the bus,
 * SPI0 idle too. */
static void controller_wait(void) {
    while (reg_read(SPI_CMD) != 0) {
    }
#if defined(SPI0_STATE)
    while (reg_read(SPI0_STATE) & SPI0_STATE_MASK) {
    }
#endif
}

/* One single-line user command: `mosi` bytes out from W0.., then `miso`
 * bytes in to W0... Waits for the controller, not for the flash. */
static void spi_command(uint8_t command, int with_address, uint32_t address, uint32_t mosi,
                        uint32_t miso, int program_or_erase) {
    controller_wait();
    reg_write(SPI_CTRL, reg_read(SPI_CTRL) & ~SPI_CTRL_LINE_BITS);
    uint32_t user = reg_read(SPI_USER) & ~(SPI_USR_PHASES | SPI_USR_FWRITE_LINES);
    user |= SPI_USR_COMMAND;
    if (with_address)
        user |= SPI_USR_ADDR;
    if (mosi)
        user |= SPI_USR_MOSI;
    if (miso)
        user |= SPI_USR_MISO;
    reg_write(SPI_USER, user);
    reg_write(SPI_USER1, (reg_read(SPI_USER1) & 0x03FFFFFFu) | ((ADDRESS_BITS - 1) << 26));
    reg_write(SPI_USER2, (7u << 28) | command);
#if defined(SPI_ADDRESS_FROM_TOP)
    reg_write(SPI_ADDR, address << (32 - ADDRESS_BITS));
#else
    reg_write(SPI_ADDR, address & 0xFFFFFFu);
#endif
    reg_write(SPI_MOSI_DLEN, mosi ? mosi * 8 - 1 : 0);
    reg_write(SPI_MISO_DLEN, miso ? miso * 8 - 1 : 0);
    reg_write(SPI_CMD, SPI_CMD_USR | (program_or_erase ? SPI_CMD_PROGRAM_ERASE : 0));
    while (reg_read(SPI_CMD) != 0) {
    }
}

static uint8_t flash_status(void) {
    spi_command(SPI_RDSR, 0, 0, 0, 1, 0);
    return (uint8_t)reg_read(SPI_W0);
}

/* Polls write-in-progress, keeping the receive FIFO drained meanwhile. */
static void flash_wait_idle(void) {
    while (flash_status() & STATUS_BUSY)
        console_receive();
}

static void flash_write_enable(void) {
    spi_command(SPI_WREN, 0, 0, 0, 0, 0);
}

static uint8_t erase_command(enum flash_erase_size size) {
    return size == FLASH_ERASE_CHIP ? SPI_CE : size == FLASH_ERASE_BLOCK ? SPI_BE : SPI_SE;
}

int flash_busy(void) {
    return flash_status() & STATUS_BUSY;
}

uint8_t flash_erase(enum flash_erase_size size, uint32_t address) {
    flash_wait_idle();
    flash_write_enable();
    if (!(flash_status() & STATUS_WRITE_ENABLED))
        return STUB_ERR_FAILED_SPI_OP;
    spi_command(erase_command(size), size != FLASH_ERASE_CHIP, address, 0, 0, 1);
    flash_wait_idle();
    return STUB_OK;
}

void flash_erase_start(enum flash_erase_size size, uint32_t address) {
    flash_write_enable();
    spi_command(erase_command(size), size != FLASH_ERASE_CHIP, address, 0, 0, 1);
}

/* Programs up to 64 bytes that stay inside one 256-byte page. */
static void program_chunk(uint32_t address, const uint8_t* bytes, uint32_t length) {
    /* W1.. are loaded while the flash may still be busy with the previous
     * piece: the status reads below land in W0 only, so W0 comes last. */
    for (uint32_t i = 4; i < length; i += 4)
        reg_write(SPI_W0 + i, word_of(bytes + i, length - i));
    flash_wait_idle();
    reg_write(SPI_W0, word_of(bytes, length));
    flash_write_enable();
    spi_command(SPI_PP, 1, address, length, 0, 1);
}

uint8_t flash_program(uint32_t address, const uint8_t* bytes, uint32_t length) {
    while (length) {
        uint32_t chunk = PAGE - address % PAGE;
        if (chunk > SPI_CHUNK)
            chunk = SPI_CHUNK;
        if (chunk > length)
            chunk = length;
        program_chunk(address, bytes, chunk);
        address += chunk;
        bytes += chunk;
        length -= chunk;
    }
    return STUB_OK;
}

void flash_read(uint32_t address, uint8_t* out, uint32_t length) {
    flash_wait_idle();
    while (length) {
        const uint32_t chunk = length < SPI_CHUNK ? length : SPI_CHUNK;
        spi_command(SPI_READ_DATA, 1, address, 0, chunk, 0);
        for (uint32_t i = 0; i < chunk; i += 4) {
            const uint32_t word = reg_read(SPI_W0 + i);
            if (chunk - i >= 4) {
                out[i] = (uint8_t)word;
                out[i + 1] = (uint8_t)(word >> 8);
                out[i + 2] = (uint8_t)(word >> 16);
                out[i + 3] = (uint8_t)(word >> 24);
                continue;
            }
            for (uint32_t j = 0; i + j < chunk; ++j)
                out[i + j] = (uint8_t)(word >> (8 * j));
        }
        address += chunk;
        out += chunk;
        length -= chunk;
    }
}
