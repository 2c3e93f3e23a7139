/* The watchdogs the ROM may leave running. */
#pragma once

/* Main-timer and RTC watchdogs off, super watchdog feeding itself. */
void watchdogs_quiet(void);
