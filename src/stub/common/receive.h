/* Bytes from the host, kept in a ring between the console's FIFO and the
 * SLIP reader. The console fills it from every wait (flash busy, transmit
 * FIFO full), so the host may send the next block while the previous one
 * is being written; nothing uses interrupts. */
#pragma once

#include <stdint.h>

/* A whole block sent ahead fits, even fully escaped. A chip short of RAM
 * sets a smaller size (any, not only a power of two) for its build. */
#ifndef RECEIVE_RING_SIZE
#define RECEIVE_RING_SIZE 0x10000u
#endif

extern uint8_t receive_ring[RECEIVE_RING_SIZE];
extern uint32_t receive_head; /* next byte to store */
extern uint32_t receive_tail; /* next byte to take */

/* For the console: how many bytes it may store now. */
static inline uint32_t receive_room(void) {
    const uint32_t head = receive_head;
    const uint32_t tail = receive_tail;
    return tail > head ? tail - head - 1 : RECEIVE_RING_SIZE - 1 - (head - tail);
}

static inline uint32_t receive_next(uint32_t index) {
    return index + 1 == RECEIVE_RING_SIZE ? 0 : index + 1;
}

/* For the console: stores one byte, when receive_room() allowed it. */
static inline void receive_put(uint8_t byte) {
    const uint32_t head = receive_head;
    receive_ring[head] = byte;
    receive_head = receive_next(head);
}

/* The next byte from the host; while none has come, keeps the console
 * drained and calls the idle hook. */
uint8_t receive_byte(void);
/* What to do while the host is silent (the dispatcher's: erasing ahead).
 * A hook rather than a call, so the byte reader does not depend on the
 * write pipeline that answers through it. */
void receive_set_idle(void (*idle)(void));
