/* The console beyond common/hardware.h: what a chip's start needs. */
#pragma once

/* UART0's (and USB-Serial/JTAG's) interrupt sources off and cleared: the
 * ROM's receive interrupt would stay pending with nobody to claim it. */
void console_interrupts_off(void);
