#include "stub/common/flash_write.h"

#include "stub/common/erase_queue.h"
#include "stub/common/erasing.h"
#include "stub/common/hardware.h"
#include "stub/common/inflate.h"
#include "stub/common/reply.h"
#include "stub/common/words.h"
#include "stub/stub_protocol.h"

/* Length, sequence and two unused words before a data block. */
#define DATA_HEADER 16u
/* Bytes inflated at a time. Our own inflater stops anywhere; the RISC-V
 * ROMs' tinfl wants the whole rest of its wrapping window. */
#ifndef INFLATE_PIECE
#define INFLATE_PIECE INFLATE_WINDOW_SIZE
#endif

static uint8_t window[INFLATE_WINDOW_SIZE] __attribute__((aligned(4)));

static struct {
    int active;
    int compressed;
    uint32_t next_address; /* where the next byte lands */
    uint32_t end;          /* first address past the write */
    uint32_t erased_to;    /* sectors below this are erased */
    uint32_t blocks_left;
    uint32_t next_sequence;
    uint32_t window_offset;
    int inflate_done;
    uint8_t pending_error; /* from the previous block, reported on the next */
    int refused;           /* the last block was refused: it comes again */
} write_state;

/* Programs what is not 0xFF: erased flash holds 0xFF already, and an
 * erased stretch of an image costs the flash no page programs. */
static uint8_t program_unless_erased(uint32_t address, const uint8_t* bytes, uint32_t length) {
    while (length) {
        uint32_t piece = FLASH_PAGE_SIZE - address % FLASH_PAGE_SIZE;
        if (piece > length)
            piece = length;
        uint32_t i = 0;
        while (i < piece && bytes[i] == 0xFF)
            ++i;
        if (i < piece) {
            const uint8_t error = flash_program(address, bytes, piece);
            if (error)
                return error;
        }
        address += piece;
        bytes += piece;
        length -= piece;
    }
    return STUB_OK;
}

/* Erases just ahead of the data, then programs it. */
static uint8_t write_out(const uint8_t* bytes, uint32_t length) {
    if (length > write_state.end - write_state.next_address)
        return STUB_ERR_TOO_MUCH_DATA;
    const uint32_t last = write_state.next_address + length;
    while (write_state.erased_to < last) {
        const enum flash_erase_size size = erase_size_at(write_state.erased_to, write_state.end);
        if (!flash_is_blank(write_state.erased_to, erase_length(size))) {
            const uint8_t error = flash_erase(size, write_state.erased_to);
            if (error)
                return error;
        }
        write_state.erased_to += erase_length(size);
    }
    const uint8_t error = program_unless_erased(write_state.next_address, bytes, length);
    write_state.next_address = last;
    return error;
}

void write_erase_ahead(void) {
    if (!write_state.active || write_state.pending_error ||
        write_state.erased_to >= write_state.end || flash_busy())
        return;
    const enum flash_erase_size size = erase_size_at(write_state.erased_to, write_state.end);
    if (!flash_is_blank(write_state.erased_to, erase_length(size)))
        flash_erase_start(size, write_state.erased_to);
    write_state.erased_to += erase_length(size);
}

static uint8_t inflate_out(const uint8_t* input, uint32_t length) {
    while (!write_state.inflate_done) {
        uint32_t used = length;
        /* A few hundred bytes at a time: 32 KiB of zeros inflated at once
         * would keep the processor from its receive FIFO for longer than
         * the FIFO lasts at 921600 baud. The next piece is inflated while
         * the flash still programs the last of this one. */
        uint32_t made = INFLATE_WINDOW_SIZE - write_state.window_offset;
        if (made > INFLATE_PIECE)
            made = INFLATE_PIECE;
        const enum inflate_result result =
            inflate_step(input, &used, window, write_state.window_offset, &made);
        input += used;
        length -= used;
        if (made) {
            const uint8_t error = write_out(window + write_state.window_offset, made);
            if (error)
                return error;
            write_state.window_offset =
                (write_state.window_offset + made) & (INFLATE_WINDOW_SIZE - 1);
        }
        if (result == INFLATE_FAILED)
            return STUB_ERR_INFLATE;
        if (result == INFLATE_DONE)
            write_state.inflate_done = 1;
        else if (result == INFLATE_NEEDS_INPUT && length == 0)
            break;
    }
    return STUB_OK;
}

uint8_t write_begin(const uint8_t* data, uint32_t length, int compressed, uint32_t flash_size) {
    if (length != 16)
        return STUB_ERR_BAD_DATA_LEN;
    const uint32_t size = word_at(data);
    const uint32_t blocks = word_at(data + 4);
    const uint32_t block_size = word_at(data + 8);
    const uint32_t offset = word_at(data + 12);
    if (block_size > STUB_BLOCK_SIZE)
        return STUB_ERR_BAD_BLOCKSIZE;
    if (offset > flash_size || size > flash_size - offset)
        return STUB_ERR_FAILED_SPI_OP;
    /* The host may begin the next run without ending this one (its answer
     * would wait for the last block's write): a write error still shows,
     * and a run whose block was refused (sent again after this BEGIN, which
     * went before the refusal was seen) is not left unfinished. */
    if (write_state.active && write_state.pending_error)
        return write_state.pending_error;
    if (write_state.active && write_state.refused)
        return STUB_ERR_NOT_ENOUGH_DATA;
    const uint8_t error = erase_queue_take(offset & ~(FLASH_SECTOR_SIZE - 1), offset + size);
    if (error)
        return error;
    write_state.active = 1;
    write_state.compressed = compressed;
    write_state.next_address = offset;
    write_state.end = offset + size;
    write_state.erased_to = offset & ~(FLASH_SECTOR_SIZE - 1);
    write_state.blocks_left = blocks;
    write_state.next_sequence = 0;
    write_state.window_offset = 0;
    write_state.inflate_done = 0;
    write_state.pending_error = STUB_OK;
    write_state.refused = 0;
    inflate_start();
    return STUB_OK;
}

void write_data(uint8_t op, const uint8_t* data, uint32_t length, uint32_t checksum) {
    uint8_t error = STUB_OK;
    if (!write_state.active || write_state.compressed != (op == STUB_OP_FLASH_DEFL_DATA))
        error = STUB_ERR_NOT_IN_FLASH_MODE;
    else if (length < DATA_HEADER || word_at(data) != length - DATA_HEADER)
        error = STUB_ERR_BAD_DATA_LEN;
    const uint32_t size = length >= DATA_HEADER ? length - DATA_HEADER : 0;
    const uint8_t* block = data + DATA_HEADER;
    if (!error) {
        uint8_t sum = 0xEF;
        for (uint32_t i = 0; i < size; ++i)
            sum ^= block[i];
        if (sum != (uint8_t)checksum)
            error = STUB_ERR_BAD_DATA_CHECKSUM;
    }
    const uint32_t sequence = length >= DATA_HEADER ? word_at(data + 4) : 0;
    if (!error && sequence + 1 == write_state.next_sequence) {
        /* The host did not see the answer and sent the block again. */
        reply_send(op, 0, 0, 0, write_state.pending_error);
        return;
    }
    if (!error && sequence != write_state.next_sequence)
        error = STUB_ERR_NOT_ENOUGH_DATA;
    if (!error && write_state.blocks_left == 0)
        error = STUB_ERR_TOO_MUCH_DATA;
    if (!error && write_state.pending_error)
        error = write_state.pending_error;
    reply_send(op, 0, 0, 0, error);
    write_state.refused = error != STUB_OK;
    if (error)
        return;
    write_state.blocks_left--;
    write_state.next_sequence++;
    uint32_t to_write = size;
    if (!write_state.compressed && to_write > write_state.end - write_state.next_address)
        to_write = write_state.end - write_state.next_address; /* padding past the end */
    write_state.pending_error =
        write_state.compressed ? inflate_out(block, size) : write_out(block, to_write);
}

uint8_t write_end(void) {
    if (!write_state.active)
        return STUB_ERR_NOT_IN_FLASH_MODE;
    write_state.active = 0;
    if (write_state.pending_error)
        return write_state.pending_error;
    if (write_state.next_address < write_state.end)
        return STUB_ERR_NOT_ENOUGH_DATA;
    return STUB_OK;
}
