/* Entry from the ROM's MEM_END, call0 only: interrupts masked, a stack of
 * our own, then the chip's start. Never returns to the ROM. */
    .section .text.entry, "ax"
    .align 4
.Lstack_top:
    .word stub_stack_top
.Lchip_start:
    .word stub_main

    .global stub_entry
    .type stub_entry, @function
    .align 4
stub_entry:
#if defined(STUB_ENTERED_BY_WINDOWED_CALL)
    /* The ESP32-family ROMs call the entry as windowed code calls: ENTRY
     * a1, 32 takes the window the call gives. The lx106 assembler knows no
     * ENTRY, hence the bytes. */
    .byte 0x36, 0x41, 0x00
#endif
    /* Every level but the NMI masked, and nothing enabled should a
     * routine lower the level again. */
    rsil a2, 15
    movi a2, 0
    wsr a2, intenable
    rsync
    l32r a1, .Lstack_top
    l32r a0, .Lchip_start
    callx0 a0
.Lhalt:
    j .Lhalt
    .size stub_entry, . - stub_entry
