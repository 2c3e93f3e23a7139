/* Code in instruction RAM (word access only), everything else in data RAM:
 * byte loads, jump and byte tables need it there. The build passes
 * stub_text_start, stub_text_limit (the first byte of instruction RAM not
 * ours), stub_data_start, stub_ram_end (the first byte of data RAM the
 * ROM keeps for its data and stack) and stub_text_to_data_alias: on chips
 * whose code and data share one RAM seen at two addresses, the
 * instruction-bus minus the data-bus address of a byte (0 elsewhere). */
ENTRY(stub_entry)

SECTIONS
{
    . = stub_text_start;
    .text : {
        KEEP(*(.text.entry))
        *(.literal .literal.* .text .text.*)
        . = ALIGN(4);
    }
    stub_text_end = .;

    . = stub_data_start;
    .data : {
        KEEP(*(.data.params))
        *(.rodata .rodata.*)
        *(.data .data.*)
        . = ALIGN(4);
    }
    .bss (NOLOAD) : {
        . = ALIGN(16);
        stub_bss_start = .;
        *(.bss .bss.* COMMON)
        . = ALIGN(16);
        stub_bss_end = .;
    }
    .stack (NOLOAD) : {
        . = . + stub_stack_size;
        . = ALIGN(16);
        stub_stack_top = .;
    }

    ASSERT(stub_text_end <= stub_text_limit, "stub text past the instruction RAM it may use")
    ASSERT(stub_text_to_data_alias == 0 || stub_text_end - stub_text_to_data_alias <= stub_data_start,
           "stub text overlaps its data")
    ASSERT(stub_stack_top <= stub_ram_end, "stub overlaps data RAM the ROM uses")

    /DISCARD/ : { *(.comment) *(.xtensa.info) *(.eh_frame*) *(.note*) }
}
