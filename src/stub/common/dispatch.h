/* The stub's request loop, once the chip is set up: greets the host, then
 * answers requests until the chip is reset. */
#pragma once

void stub_serve(void) __attribute__((noreturn));
