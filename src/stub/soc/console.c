/* UART0 or the USB-Serial/JTAG port, whichever the host chose
 * (stub_params.console). Polled: every wait drains the receive FIFO. */
#include "stub/soc/console.h"

#include "stub/common/hardware.h"
#include "stub/common/receive.h"
#include "stub/common/registers.h"
#include "stub/soc/chip_registers.h"

#if defined(USB_SERIAL_JTAG_BASE)
#define USB_EP1 (USB_SERIAL_JTAG_BASE + 0x00u)
#define USB_EP1_CONF (USB_SERIAL_JTAG_BASE + 0x04u)
#define USB_INT_ENA (USB_SERIAL_JTAG_BASE + 0x10u)
#define USB_INT_CLR (USB_SERIAL_JTAG_BASE + 0x14u)
#define USB_WR_DONE (1u << 0)
#define USB_IN_FREE (1u << 1)
#define USB_OUT_AVAIL (1u << 2)
#define USB_PACKET 64u
static uint32_t usb_in_packet_fill;
#endif

/* Bytes the transmit FIFO (128) may hold before sending waits. */
#define UART_TX_LIMIT 120u

static int on_usb(void) {
#if defined(USB_SERIAL_JTAG_BASE)
    return stub_params.console == STUB_CONSOLE_USB_SERIAL_JTAG;
#else
    return 0;
#endif
}

static uint32_t uart_tx_count(void) {
    return (reg_read(UART_STATUS) >> UART_TX_COUNT_SHIFT) & UART_COUNT_MASK;
}

void console_interrupts_off(void) {
    reg_write(UART_INT_ENA, 0);
    reg_write(UART_INT_CLR, 0xFFFFFFFFu);
#if defined(USB_SERIAL_JTAG_BASE)
    reg_write(USB_INT_ENA, 0);
    reg_write(USB_INT_CLR, 0xFFFFFFFFu);
#endif
}

void console_receive(void) {
    uint32_t room = receive_room();
#if defined(USB_SERIAL_JTAG_BASE)
    if (on_usb()) {
        while (room-- && (reg_read(USB_EP1_CONF) & USB_OUT_AVAIL))
            receive_put((uint8_t)reg_read(USB_EP1));
        return;
    }
#endif
    uint32_t count = reg_read(UART_STATUS) & UART_COUNT_MASK;
    if (count > room)
        count = room;
    while (count--)
        receive_put((uint8_t)reg_read(UART_FIFO_READ));
}

void console_send(uint8_t byte) {
#if defined(USB_SERIAL_JTAG_BASE)
    if (on_usb()) {
        while (!(reg_read(USB_EP1_CONF) & USB_IN_FREE))
            console_receive();
        reg_write(USB_EP1, byte);
        /* A full packet leaves by itself. */
        usb_in_packet_fill = (usb_in_packet_fill + 1) % USB_PACKET;
        return;
    }
#endif
    while (uart_tx_count() >= UART_TX_LIMIT)
        console_receive();
    reg_write(UART_FIFO_WRITE, byte);
}

/* On USB a packet of exactly 64 bytes looks unfinished, so it is followed by
 * an empty one. */
void console_frame_done(void) {
#if defined(USB_SERIAL_JTAG_BASE)
    if (on_usb()) {
        const int ends_on_boundary = usb_in_packet_fill == 0;
        reg_write(USB_EP1_CONF, USB_WR_DONE);
        if (ends_on_boundary) {
            while (!(reg_read(USB_EP1_CONF) & USB_IN_FREE))
                console_receive();
            reg_write(USB_EP1_CONF, USB_WR_DONE);
        }
        usb_in_packet_fill = 0;
    }
#endif
}

void console_drain(void) {
    if (on_usb())
        return;
    while (uart_tx_count())
        console_receive();
    /* The last byte is still in the shift register. */
    chip_delay_us(200);
}

/* Scaling the divider the ROM's autobaud found keeps whatever clock and
 * pre-divider it runs from (and on the ESP32 whichever crystal). */
void console_change_baud(uint32_t new_baud, uint32_t old_baud) {
    if (on_usb() || new_baud == 0)
        return;
    console_drain();
    const uint32_t current = reg_read(UART_CLKDIV);
    const uint32_t divider16 =
        ((current & UART_CLKDIV_INTEGER_MASK) << 4) | ((current >> 20) & 0xFu);
    const uint32_t from = old_baud ? old_baud : 115200;
    /* divider16 * from is sixteen times the UART clock: fits 32 bits. */
    const uint32_t scaled = (divider16 * from + new_baud / 2) / new_baud;
    reg_write(UART_CLKDIV, (current & ~(UART_CLKDIV_INTEGER_MASK | 0x00F00000u)) |
                               ((scaled >> 4) & UART_CLKDIV_INTEGER_MASK) |
                               ((scaled & 0xFu) << 20));
#if defined(UART_REG_UPDATE)
    reg_write(UART_REG_UPDATE, 1);
    while (reg_read(UART_REG_UPDATE) & 1) {
    }
#endif
}
