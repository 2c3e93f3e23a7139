/*
 * Takes bytes from the ring the console fills, polling the console while the ring is empty and
 * running the hook from receive_set_idle when polling brought nothing.
 */
#include "stub/common/receive.h"

#include "stub/common/hardware.h"

uint8_t receive_ring[RECEIVE_RING_SIZE];
uint32_t receive_head;
uint32_t receive_tail;

static void (*idle_hook)(void);

void receive_set_idle(void (*idle)(void)) {
    idle_hook = idle;
}

uint8_t receive_byte(void) {
    while (receive_tail == receive_head) {
        console_receive();
        if (receive_tail == receive_head && idle_hook)
            idle_hook();
    }
    const uint8_t byte = receive_ring[receive_tail];
    receive_tail = receive_next(receive_tail);
    return byte;
}
