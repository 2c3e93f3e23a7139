/*
 * Runs the stub's request loop. stub_serve reads SLIP frames into the one static packet buffer,
 * checks the 8-byte header and hands each request to handle, which answers through reply_send. In
 * the header, byte 0 is the direction, byte 1 the op, bytes 2–3 the data length (low byte first)
 * and bytes 4–7 the checksum. Erases queued by ERASE_LATER run from idle() while the host is
 * silent, and they are finished before any op not listed in erases_may_wait. flash_size, set by
 * SPI_SET_PARAMS, bounds every address check.
 */
#include "stub/common/dispatch.h"

#include "stub/common/erase_queue.h"
#include "stub/common/erasing.h"
#include "stub/common/flash_reading.h"
#include "stub/common/flash_write.h"
#include "stub/common/hardware.h"
#include "stub/common/receive.h"
#include "stub/common/reply.h"
#include "stub/common/slip.h"
#include "stub/common/words.h"
#include "stub/stub_protocol.h"

#define PACKET_HEADER 8u
/* A data request: header, the data block's own header, the block. */
#define MAX_PACKET (PACKET_HEADER + 16u + STUB_BLOCK_SIZE)
/* 16 MiB (16 << 20 = 16777216 bytes) until SPI_SET_PARAMS supplies a size. */
#define DEFAULT_FLASH_SIZE (16u << 20)

/* Four bytes beyond the largest request; once a request is parsed, the same buffer is lent to
   flash_md5 and flash_send as read space. */
static uint8_t packet[MAX_PACKET + 4] __attribute__((aligned(4)));
static uint32_t flash_size = DEFAULT_FLASH_SIZE;

static int within_flash(uint32_t address, uint32_t size) {
    /* Written as a subtraction so address + size can't wrap: with 16 MiB, address 0xFFF000 and
       size 0x2000 fail because 0x2000 > 0x1000, and address 0xFFFFF000 fails the first test. */
    return address <= flash_size && size <= flash_size - address;
}

/* Requests that leave the queued erases to the idle time: the write's
 * (END too: the host asks ERASE_LATER to finish, with its own time limit),
 * and the registers'. */
static int erases_may_wait(uint8_t op) {
    switch (op) {
        case STUB_OP_FLASH_BEGIN:
        case STUB_OP_FLASH_DATA:
        case STUB_OP_FLASH_DEFL_BEGIN:
        case STUB_OP_FLASH_DEFL_DATA:
        case STUB_OP_FLASH_END:
        case STUB_OP_FLASH_DEFL_END:
        case STUB_OP_ERASE_LATER:
        case STUB_OP_SYNC:
        case STUB_OP_READ_REG:
            return 1;
        default:
            return 0;
    }
}

/* The host is silent: the write erases ahead of its data first, then the
 * stretches queued for later. */
static void idle(void) {
    write_erase_ahead();
    erase_queue_step();
}

static void handle(uint8_t op, const uint8_t* data, uint32_t length, uint32_t checksum) {
    uint8_t error = STUB_OK;
    uint32_t value = 0;
    /* Other requests may read or erase the flash themselves, so the queued erases finish first; if
       that fails, the request is answered with the error and nothing else runs. */
    if (!erases_may_wait(op)) {
        error = erase_queue_finish();
        if (error) {
            reply_send(op, 0, 0, 0, error);
            return;
        }
    }
    switch (op) {
        case STUB_OP_SYNC:
            /* SYNC checks only its length; the payload itself is not inspected. */
            error = length == 36 ? STUB_OK : STUB_ERR_BAD_DATA_LEN;
            break;
        case STUB_OP_READ_REG:
            if (length != 4)
                error = STUB_ERR_BAD_DATA_LEN;
            else
                value = chip_read_register(word_at(data));
            break;
        case STUB_OP_WRITE_REG:
            if (length == 0 || length % 16)
                error = STUB_ERR_BAD_DATA_LEN;
            /* Each 16-byte entry holds address, value, mask and delay. Only masked bits change:
               old 0xAB, value 0x05 and mask 0x0F give 0xA5. A nonzero delay waits that many
               microseconds after the write. */
            for (uint32_t i = 0; !error && i < length; i += 16) {
                const uint32_t address = word_at(data + i);
                const uint32_t mask = word_at(data + i + 8);
                chip_write_register(address, (chip_read_register(address) & ~mask) |
                                                 (word_at(data + i + 4) & mask));
                if (word_at(data + i + 12))
                    chip_delay_us(word_at(data + i + 12));
            }
            break;
        case STUB_OP_SPI_SET_PARAMS:
            if (length != 24)
                error = STUB_ERR_BAD_DATA_LEN;
            else
                flash_size = word_at(data + 4);
            break;
        case STUB_OP_SPI_ATTACH:
            if (length != 4)
                error = STUB_ERR_BAD_DATA_LEN;
            else
                flash_attach(word_at(data));
            break;
        case STUB_OP_CHANGE_BAUDRATE:
            if (length != 8) {
                error = STUB_ERR_BAD_DATA_LEN;
                break;
            }
            /* Answered before the change, so the host receives the reply at the old baud rate. */
            reply_send(op, 0, 0, 0, STUB_OK);
            console_change_baud(word_at(data), word_at(data + 4));
            return;
        case STUB_OP_FLASH_BEGIN:
        case STUB_OP_FLASH_DEFL_BEGIN:
            error = write_begin(data, length, op == STUB_OP_FLASH_DEFL_BEGIN, flash_size);
            break;
        case STUB_OP_FLASH_DATA:
        case STUB_OP_FLASH_DEFL_DATA:
            /* Returns before the common reply at the end of handle. */
            write_data(op, data, length, checksum);
            return;
        case STUB_OP_FLASH_END:
        case STUB_OP_FLASH_DEFL_END:
            if (length != 4) {
                error = STUB_ERR_BAD_DATA_LEN;
                break;
            }
            error = write_end();
            /* Leaving for the application: what was queued is erased first. */
            if (!error && word_at(data) == 0)
                error = erase_queue_finish();
            /* The reply goes out even on error. Only a zero word with no error goes on to drain
               the console and reset, so the host gets the reply before the chip restarts. */
            reply_send(op, 0, 0, 0, error);
            if (!error && word_at(data) == 0) {
                console_drain();
                chip_reset();
            }
            return;
        case STUB_OP_SPI_FLASH_MD5: {
            if (length != 16) {
                error = STUB_ERR_BAD_DATA_LEN;
                break;
            }
            const uint32_t address = word_at(data);
            const uint32_t size = word_at(data + 4);
            if (!within_flash(address, size)) {
                error = STUB_ERR_FAILED_SPI_OP;
                break;
            }
            uint8_t digest[16];
            /* The packet buffer serves as read space, STUB_BLOCK_SIZE bytes at a time. */
            flash_md5(address, size, digest, packet, STUB_BLOCK_SIZE);
            reply_send(op, 0, digest, sizeof digest, STUB_OK);
            return;
        }
        case STUB_OP_ERASE_FLASH:
            error = length ? STUB_ERR_BAD_DATA_LEN : flash_erase(FLASH_ERASE_CHIP, 0);
            break;
        case STUB_OP_ERASE_REGION: {
            if (length != 8) {
                error = STUB_ERR_BAD_DATA_LEN;
                break;
            }
            const uint32_t address = word_at(data);
            const uint32_t size = word_at(data + 4);
            /* Both ends must be sector-aligned here, unlike ERASE_LATER, whose alignment is
               checked inside erase_queue_add. */
            if (address % FLASH_SECTOR_SIZE || size % FLASH_SECTOR_SIZE ||
                !within_flash(address, size))
                error = STUB_ERR_FAILED_SPI_OP;
            else
                error = erase_region(address, address + size);
            break;
        }
        case STUB_OP_ERASE_LATER: {
            if (length != 8) {
                error = STUB_ERR_BAD_DATA_LEN;
                break;
            }
            const uint32_t address = word_at(data);
            const uint32_t size = word_at(data + 4);
            if (!within_flash(address, size))
                error = STUB_ERR_FAILED_SPI_OP;
            else if (size == 0)
                error = erase_queue_finish();
            else
                error = erase_queue_add(address, address + size);
            break;
        }
        case STUB_OP_READ_FLASH: {
            if (length != 16) {
                error = STUB_ERR_BAD_DATA_LEN;
                break;
            }
            const uint32_t address = word_at(data);
            const uint32_t size = word_at(data + 4);
            const uint32_t frame_size = word_at(data + 8);
            const uint32_t window = word_at(data + 12);
            /* A frame_size above STUB_BLOCK_SIZE would not fit the read buffer; a zero frame_size
               would divide by zero in flash_send, and a zero window would never let a frame out. */
            if (frame_size == 0 || frame_size > STUB_BLOCK_SIZE || window == 0 ||
                !within_flash(address, size)) {
                error = STUB_ERR_FAILED_SPI_OP;
                break;
            }
            reply_send(op, 0, 0, 0, STUB_OK);
            flash_send(address, size, frame_size, window, packet, STUB_BLOCK_SIZE);
            return;
        }
        default:
            error = STUB_ERR_INVALID_COMMAND;
            break;
    }
    reply_send(op, value, 0, 0, error);
}

void stub_serve(void) {
    receive_set_idle(idle);
    slip_send_frame((const uint8_t*)STUB_GREETING, sizeof STUB_GREETING - 1);
    for (;;) {
        const int32_t length = slip_read_frame(packet, sizeof packet);
        /* A negative length gets reply_send_oversize, and the loop waits for the next frame. */
        if (length < 0) {
            reply_send_oversize();
            continue;
        }
        /* Only requests (direction 0) are answered. */
        if (length < (int32_t)PACKET_HEADER || packet[0] != 0)
            continue;
        const uint32_t declared = packet[2] | (uint32_t)packet[3] << 8;
        /* For example, a 36-byte SYNC arrives as a 44-byte frame with bytes 2–3 set to 36 and 0;
           any mismatch is answered with BAD_DATA_LEN under the frame's op. */
        if (declared != (uint32_t)length - PACKET_HEADER) {
            reply_send(packet[1], 0, 0, 0, STUB_ERR_BAD_DATA_LEN);
            continue;
        }
        handle(packet[1], packet + PACKET_HEADER, declared, word_at(packet + 4));
    }
}
