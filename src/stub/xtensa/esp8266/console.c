/* UART0, polled: every wait drains the receive FIFO into the ring. */
#include "stub/common/hardware.h"
#include "stub/common/receive.h"
#include "stub/common/registers.h"
#include "stub/xtensa/esp8266/registers.h"

/* Bytes the transmit FIFO (128) may hold before sending waits. */
#define UART_TX_LIMIT 120u

static uint32_t tx_count(void) {
    return (reg_read(UART_STATUS) >> UART_TX_COUNT_SHIFT) & UART_COUNT_MASK;
}

void console_receive(void) {
    uint32_t count = reg_read(UART_STATUS) & UART_COUNT_MASK;
    const uint32_t room = receive_room();
    if (count > room)
        count = room;
    while (count--)
        receive_put((uint8_t)reg_read(UART_FIFO));
}

void console_send(uint8_t byte) {
    while (tx_count() >= UART_TX_LIMIT)
        console_receive();
    reg_write(UART_FIFO, byte);
}

void console_frame_done(void) {}

void console_drain(void) {
    while (tx_count())
        console_receive();
    /* The last byte is still in the shift register. */
    chip_delay_us(200);
}

/* The divider the ROM's autobaud left matches the line's rate now, so
 * scaling it keeps whatever clock the UART runs from (twice the crystal). */
void console_change_baud(uint32_t new_baud, uint32_t old_baud) {
    if (new_baud == 0)
        return;
    console_drain();
    const uint32_t current = reg_read(UART_CLKDIV);
    const uint32_t from = old_baud ? old_baud : 115200;
    /* The divider times the rate is the UART clock: fits 32 bits. */
    const uint32_t divider = ((current & UART_CLKDIV_MASK) * from + new_baud / 2) / new_baud;
    reg_write(UART_CLKDIV, (current & ~UART_CLKDIV_MASK) | (divider & UART_CLKDIV_MASK));
}
