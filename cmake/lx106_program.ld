/* Code in instruction RAM; constants and data in data RAM, where byte
   loads work. */
ENTRY(program_text_start)
MEMORY {
    iram : ORIGIN = 0x40100000, LENGTH = 0x8000
    dram : ORIGIN = 0x3FFE8000, LENGTH = 0x10000
}
SECTIONS {
    .text : { program_text_start = .; *(.literal .text .literal.* .text.*) } > iram
    .data : { program_data_start = .; *(.rodata .rodata.* .data .data.*) } > dram
    .bss (NOLOAD) : { *(.bss .bss.* COMMON) } > dram
}
