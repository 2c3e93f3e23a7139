#include "stub/common/hardware.h"

/* First in the data section, where the host patches it before upload. */
__attribute__((section(".data.params"), used)) volatile struct stub_params stub_params = {
    STUB_CONSOLE_UART0};
