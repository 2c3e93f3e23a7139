/* The ESP8266's hardware watchdog, which the ROM may leave running. */
#pragma once

/* Off, and fed once in case it is not. */
void watchdog_quiet(void);
/* Fed during long waits, in case turning it off did not hold. */
void watchdog_feed(void);
/* Armed and left unfed: the chip restarts from flash. */
void watchdog_bite(void) __attribute__((noreturn));
