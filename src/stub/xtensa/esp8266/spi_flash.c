/* The SPI flash through SPI0 with single-line user commands (WREN, RDSR,
 * SE, BE, CE, PP of at most 32 bytes inside a page, READ of at most 64):
 * the same commands for everything, and every busy wait keeps the receive
 * FIFO drained. The ROM's flash functions are not called. */
#include "stub/common/hardware.h"
#include "stub/common/registers.h"
#include "stub/common/words.h"
#include "stub/xtensa/esp8266/registers.h"
#include "stub/xtensa/esp8266/watchdog.h"

/* The SDK's buffer size for a program; whether the controller takes 64 is
 * not established. Reads use all sixteen W registers. */
#define PROGRAM_CHUNK 32u
#define READ_CHUNK 64u
#define PAGE 256u
#define ADDRESS_BITS 24u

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

static void controller_wait(void) {
    while (reg_read(SPI_CMD) != 0 || (reg_read(SPI_EXT2) & SPI_EXT2_STATE_MASK) != 0) {
    }
}

/* One user command: `mosi` bytes out from W0.., then `miso` bytes in to
 * W0... Waits for the controller, not for the flash. */
static void spi_command(uint8_t command, int with_address, uint32_t address, uint32_t mosi,
                        uint32_t miso) {
    controller_wait();
    reg_write(SPI_CTRL, reg_read(SPI_CTRL) & ~SPI_CTRL_LINE_BITS);
    uint32_t user =
        reg_read(SPI_USER) & ~(SPI_USR_COMMAND | SPI_USR_ADDR | SPI_USR_DUMMY | SPI_USR_MISO |
                               SPI_USR_MOSI | SPI_USR_FWRITE_LINES | SPI_FLASH_MODE);
    user |= SPI_USR_COMMAND;
    if (with_address)
        user |= SPI_USR_ADDR;
    if (mosi)
        user |= SPI_USR_MOSI;
    if (miso)
        user |= SPI_USR_MISO;
    reg_write(SPI_USER, user);
    reg_write(SPI_USER1, ((ADDRESS_BITS - 1) << SPI_USER1_ADDR_BITS_SHIFT) |
                             ((mosi ? mosi * 8 - 1 : 0) << SPI_USER1_MOSI_BITS_SHIFT) |
                             ((miso ? miso * 8 - 1 : 0) << SPI_USER1_MISO_BITS_SHIFT));
    reg_write(SPI_USER2, (7u << SPI_USER2_COMMAND_BITS_SHIFT) | command);
    /* The address goes out MSB first from the register's top. */
    reg_write(SPI_ADDR, address << (32 - ADDRESS_BITS));
    reg_write(SPI_CMD, SPI_CMD_USR);
    controller_wait();
}

static uint8_t flash_status(void) {
    spi_command(SPI_RDSR, 0, 0, 0, 1);
    return (uint8_t)reg_read(SPI_W0);
}

/* Polls write-in-progress, keeping the receive FIFO drained meanwhile. */
static void flash_wait_idle(void) {
    while (flash_status() & STATUS_BUSY) {
        console_receive();
        watchdog_feed();
    }
}

static void flash_write_enable(void) {
    spi_command(SPI_WREN, 0, 0, 0, 0);
}

static uint8_t erase_command(enum flash_erase_size size) {
    return size == FLASH_ERASE_CHIP ? SPI_CE : size == FLASH_ERASE_BLOCK ? SPI_BE : SPI_SE;
}

/* The engine attaches the flash through the ROM before the upload (the
 * ESP8266 ROM attaches on FLASH_BEGIN), and the ROM's attach is not ours
 * to call: nothing to do, and the pins are fixed on this chip. */
void flash_attach(uint32_t pins) {
    (void)pins;
}

int flash_busy(void) {
    return flash_status() & STATUS_BUSY;
}

uint8_t flash_erase(enum flash_erase_size size, uint32_t address) {
    flash_wait_idle();
    flash_write_enable();
    if (!(flash_status() & STATUS_WRITE_ENABLED))
        return STUB_ERR_FAILED_SPI_OP;
    spi_command(erase_command(size), size != FLASH_ERASE_CHIP, address, 0, 0);
    flash_wait_idle();
    return STUB_OK;
}

void flash_erase_start(enum flash_erase_size size, uint32_t address) {
    flash_write_enable();
    spi_command(erase_command(size), size != FLASH_ERASE_CHIP, address, 0, 0);
}

/* Programs up to 32 bytes that stay inside one 256-byte page. */
static void program_chunk(uint32_t address, const uint8_t* bytes, uint32_t length) {
    /* W1.. are loaded while the flash may still be busy with the previous
     * piece: the status reads below land in W0 only, so W0 comes last. */
    for (uint32_t i = 4; i < length; i += 4)
        reg_write(SPI_W0 + i, word_of(bytes + i, length - i));
    flash_wait_idle();
    reg_write(SPI_W0, word_of(bytes, length));
    flash_write_enable();
    spi_command(SPI_PP, 1, address, length, 0);
}

uint8_t flash_program(uint32_t address, const uint8_t* bytes, uint32_t length) {
    while (length) {
        uint32_t chunk = PAGE - address % PAGE;
        if (chunk > PROGRAM_CHUNK)
            chunk = PROGRAM_CHUNK;
        if (chunk > length)
            chunk = length;
        program_chunk(address, bytes, chunk);
        address += chunk;
        bytes += chunk;
        length -= chunk;
    }
    return STUB_OK;
}

/* The command spi_command set up last, at another address. */
static void spi_command_again(uint32_t address) {
    reg_write(SPI_ADDR, address << (32 - ADDRESS_BITS));
    reg_write(SPI_CMD, SPI_CMD_USR);
    controller_wait();
}

void flash_read(uint32_t address, uint8_t* out, uint32_t length) {
    flash_wait_idle();
    uint32_t set_up = 0; /* the read length the controller is set up for */
    while (length) {
        const uint32_t chunk = length < READ_CHUNK ? length : READ_CHUNK;
        /* Reading a region takes thousands of these: only the address
         * changes between them. */
        if (chunk == set_up) {
            spi_command_again(address);
        } else {
            spi_command(SPI_READ_DATA, 1, address, 0, chunk);
            set_up = chunk;
        }
        for (uint32_t i = 0; i < chunk; i += 4) {
            const uint32_t word = reg_read(SPI_W0 + i);
            if (chunk - i >= 4 && word_aligned(out)) {
                /* The usual case: whole words into a word-aligned buffer. */
                *(aligned_word*)(out + i) = word;
                continue;
            }
            for (uint32_t j = 0; j < 4 && i + j < chunk; ++j)
                out[i + j] = (uint8_t)(word >> (8 * j));
        }
        address += chunk;
        out += chunk;
        length -= chunk;
    }
}
