/* Erases the host asked for ahead of time (the erased stretches of an
 * image, which get no data): done while the flash is otherwise idle, so
 * they overlap the line, and finished before anything reads or erases the
 * flash otherwise. A unit that reads blank already is not erased. */
#pragma once

#include <stdint.h>

/* Queues [from, to), whole sectors. A full queue finishes its oldest
 * stretch first. Returns an enum stub_status. */
uint8_t erase_queue_add(uint32_t from, uint32_t to);
/* The flash is idle and the host silent: starts the next unit's erase
 * without waiting for it. */
void erase_queue_step(void);
/* Erases everything queued (the last unit may still be erasing: later
 * flash calls wait for it). Returns an enum stub_status. */
uint8_t erase_queue_finish(void);
/* A write is about to program [from, to): the queued units that overlap
 * it are erased now (the write's own erase then finds them blank), the
 * rest stays queued. Nothing queued is erased after it was written.
 * Returns an enum stub_status. */
uint8_t erase_queue_take(uint32_t from, uint32_t to);
