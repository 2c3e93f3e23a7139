/* The watchdogs the ROM may leave running. */
#pragma once

/* Main-timer and RTC watchdogs off, super watchdog (where there is one)
 * feeding itself. */
void watchdogs_quiet(void);
