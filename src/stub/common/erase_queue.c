#include "stub/common/erase_queue.h"

#include "stub/common/erasing.h"
#include "stub/common/hardware.h"
#include "stub/stub_protocol.h"

/* An image has few erased stretches (after the bootloader, the partition
 * table, the application). */
#define QUEUE_LENGTH 16u

static struct {
    uint32_t from;
    uint32_t to;
} queue[QUEUE_LENGTH];
static uint32_t queued;

static void pop_front(void) {
    for (uint32_t i = 1; i < queued; ++i)
        queue[i - 1] = queue[i];
    --queued;
}

/* Erases the next unit of the first stretch; `wait` chooses between
 * waiting for the erase and only starting it. */
static uint8_t next_unit(int wait) {
    const enum flash_erase_size size = erase_size_at(queue[0].from, queue[0].to);
    const uint32_t at = queue[0].from;
    uint8_t error = STUB_OK;
    if (!flash_is_blank(at, erase_length(size))) {
        if (wait)
            error = flash_erase(size, at);
        else
            flash_erase_start(size, at);
    }
    queue[0].from += erase_length(size);
    if (queue[0].from >= queue[0].to)
        pop_front();
    return error;
}

uint8_t erase_queue_add(uint32_t from, uint32_t to) {
    if (from % FLASH_SECTOR_SIZE || to % FLASH_SECTOR_SIZE || to < from)
        return STUB_ERR_FAILED_SPI_OP;
    if (from == to)
        return STUB_OK;
    while (queued == QUEUE_LENGTH) {
        const uint8_t error = next_unit(1);
        if (error)
            return error;
    }
    queue[queued].from = from;
    queue[queued].to = to;
    ++queued;
    return STUB_OK;
}

void erase_queue_step(void) {
    if (queued && !flash_busy())
        next_unit(0);
}

uint8_t erase_queue_finish(void) {
    while (queued) {
        const uint8_t error = next_unit(1);
        if (error) {
            queued = 0;
            return error;
        }
    }
    /* An erase started while idle may still run: every later flash call
     * waits for it. */
    return STUB_OK;
}

int erase_queue_overlaps(uint32_t from, uint32_t to) {
    for (uint32_t i = 0; i < queued; ++i) {
        if (queue[i].from < to && from < queue[i].to)
            return 1;
    }
    return 0;
}
