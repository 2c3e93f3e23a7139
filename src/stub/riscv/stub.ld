/* Text at the instruction-bus address, everything else at a data-bus
 * address (byte access works only there on C3/C2). The build passes
 * stub_text_start, stub_data_start and stub_ram_end, the first byte the
 * ROM's download buffers, stack or data may use. */
ENTRY(stub_entry)

SECTIONS
{
    . = stub_text_start;
    .text : {
        KEEP(*(.text.entry))
        *(.text .text.*)
    }
    stub_text_end = .;

    . = stub_data_start;
    .data : {
        KEEP(*(.data.params))
        *(.rodata .rodata.* .srodata .srodata.*)
        *(.data .data.* .sdata .sdata.*)
        . = ALIGN(4);
    }
    .bss (NOLOAD) : {
        . = ALIGN(16);
        stub_bss_start = .;
        *(.sbss .sbss.* .bss .bss.* COMMON)
        . = ALIGN(16);
        stub_bss_end = .;
    }
    .stack (NOLOAD) : {
        . = . + 0x2000;
        . = ALIGN(16);
        stub_stack_top = .;
    }

    ASSERT(stub_text_end - stub_text_to_data_alias <= stub_data_start,
           "stub text overlaps its data")
    ASSERT(stub_stack_top <= stub_ram_end, "stub overlaps RAM the ROM uses")

    /DISCARD/ : { *(.comment) *(.riscv.attributes) *(.eh_frame*) *(.note*) }
}
