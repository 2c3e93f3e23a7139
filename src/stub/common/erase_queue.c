#include "stub/common/erase_queue.h"

#include "stub/common/erasing.h"
#include "stub/common/hardware.h"
#include "stub/stub_protocol.h"

/* The host queues the 64 KiB blocks of a write in the order its runs use
 * them, and the erased stretches of its images. */
#define QUEUE_LENGTH 64u

struct stretch {
    uint32_t from;
    uint32_t to;
};

static struct stretch queue[QUEUE_LENGTH];
static uint32_t queued;

static void remove_at(uint32_t index) {
    for (uint32_t i = index + 1; i < queued; ++i)
        queue[i - 1] = queue[i];
    --queued;
}

/* Erases the unit at `at` of a stretch ending at `to`, unless it reads
 * blank; `wait` chooses between waiting for the erase and only starting
 * it. Returns the unit's length. */
static uint32_t erase_unit(uint32_t at, uint32_t to, int wait, uint8_t* error) {
    const enum flash_erase_size size = erase_size_at(at, to);
    if (!flash_is_blank(at, erase_length(size))) {
        if (wait)
            *error = flash_erase(size, at);
        else
            flash_erase_start(size, at);
    }
    return erase_length(size);
}

static uint8_t next_unit(int wait) {
    uint8_t error = STUB_OK;
    queue[0].from += erase_unit(queue[0].from, queue[0].to, wait, &error);
    if (queue[0].from >= queue[0].to)
        remove_at(0);
    return error;
}

uint8_t erase_queue_add(uint32_t from, uint32_t to) {
    if (from % FLASH_SECTOR_SIZE || to % FLASH_SECTOR_SIZE || to < from)
        return STUB_ERR_FAILED_SPI_OP;
    if (from == to)
        return STUB_OK;
    if (queued && queue[queued - 1].to == from) {
        queue[queued - 1].to = to;
        return STUB_OK;
    }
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

uint8_t erase_queue_take(uint32_t from, uint32_t to) {
    for (uint32_t index = 0; index < queued;) {
        const struct stretch stretch = queue[index];
        if (stretch.to <= from || to <= stretch.from) {
            ++index;
            continue;
        }
        /* The units as the queue would have erased them, walked from the
         * stretch's start: those that overlap go now, the ones before and
         * after stay queued. */
        uint32_t at = stretch.from;
        while (at + erase_length(erase_size_at(at, stretch.to)) <= from)
            at += erase_length(erase_size_at(at, stretch.to));
        const uint32_t before = at;
        uint8_t error = STUB_OK;
        while (at < stretch.to && at < to && !error)
            at += erase_unit(at, stretch.to, 1, &error);
        if (error)
            return error;
        remove_at(index);
        /* Added back at the end: they were due later than this run anyway. */
        if (stretch.from < before && (error = erase_queue_add(stretch.from, before)))
            return error;
        if (at < stretch.to && (error = erase_queue_add(at, stretch.to)))
            return error;
    }
    return STUB_OK;
}
