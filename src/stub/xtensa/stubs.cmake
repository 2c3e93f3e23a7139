# The stubs of the Xtensa chips, cross-compiled with Debian's lx106 GCC in
# the call0 ABI. Included by src/stub/CMakeLists.txt.
find_program(TOLVANE_XTENSA_GCC xtensa-lx106-elf-gcc REQUIRED)
find_program(TOLVANE_XTENSA_OBJCOPY xtensa-lx106-elf-objcopy REQUIRED)
find_program(TOLVANE_XTENSA_NM xtensa-lx106-elf-nm REQUIRED)
find_program(TOLVANE_XTENSA_OBJDUMP xtensa-lx106-elf-objdump REQUIRED)

# key, chip folder, text start, first instruction-RAM byte not ours, data
# start, first data-RAM byte the ROM keeps, stack size, receive ring size,
# instruction-bus minus data-bus address where code and data share a RAM.
# ESP8266: the instruction RAM esptool's own stubs use (0x4010C500 up to
# 0x4010FB00); data RAM from 0x3FFE8100 below the ROM's 0x3FFFC000. The
# 80 KiB of data RAM hold the inflate window (32 KiB), a request (16 KiB)
# and a ring that takes one block sent ahead, escapes and all.
# ESP32: code at the start of SRAM0 (instruction bus only), data in SRAM2
# from 0x3FFC0000 (above the BT ROM's data, in case) below the ROM's data
# and stack at 0x3FFE0000.
# S2, S3: one SRAM on both buses; code at the start of the free range
# (S2 0x3FFB8000, S3 0x3FC88000 as data), data 16 KiB later, up to the
# ROM's buffers and stack (S2 0x3FFEAB00, S3 0x3FCD7E00).
set(xtensa_chips
    "esp8266|esp8266|0x4010C500|0x4010FB00|0x3FFE8100|0x3FFFC000|0x1000|0x6000|0"
    "esp32|esp32|0x40080000|0x400A0000|0x3FFC0000|0x3FFE0000|0x2000|0x10000|0"
    "esp32s2|esp32|0x40028000|0x4002C000|0x3FFBC000|0x3FFEAB00|0x2000|0x10000|0x70000"
    "esp32s3|esp32|0x40378000|0x4037C000|0x3FC8C000|0x3FCD7E00|0x2000|0x10000|0x6F0000"
)

# The ESP32-family ROMs call the entry windowed; their peripheral blocks
# are those the RISC-V chips have too (soc/).
set(xtensa_esp32_defines -DSTUB_ENTERED_BY_WINDOWED_CALL)
set(xtensa_esp32_check -DENTRY_BYTES=004136)
set(xtensa_esp32_sources ${stub_soc_sources})

set(xtensa_core_sources
    ${CMAKE_CURRENT_LIST_DIR}/entry.S
    ${CMAKE_CURRENT_LIST_DIR}/divide.c
)
file(GLOB xtensa_headers CONFIGURE_DEPENDS ${CMAKE_CURRENT_LIST_DIR}/*.h
     ${CMAKE_CURRENT_LIST_DIR}/*/*.h)
set(xtensa_linker_script ${CMAKE_CURRENT_LIST_DIR}/stub.ld)
set(xtensa_link_check ${CMAKE_CURRENT_LIST_DIR}/check_link.cmake)

foreach(row IN LISTS xtensa_chips)
    string(REPLACE "|" ";" fields "${row}")
    list(GET fields 0 key)
    list(GET fields 1 folder)
    list(GET fields 2 text_start)
    list(GET fields 3 text_limit)
    list(GET fields 4 data_start)
    list(GET fields 5 ram_end)
    list(GET fields 6 stack_size)
    list(GET fields 7 ring_size)
    list(GET fields 8 alias)
    string(TOUPPER ${key} key_upper)
    file(GLOB chip_sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_LIST_DIR}/${folder}/*.c)
    # No ROM function is called: our own inflater and MD5 too.
    set(sources ${xtensa_core_sources} ${chip_sources} ${xtensa_${folder}_sources}
                ${stub_common_sources} ${stub_inflate_md5_sources})
    set(prefix ${stub_image_dir}/stub_${key})
    add_custom_command(
        OUTPUT ${prefix}.text.bin ${prefix}.data.bin ${prefix}.symbols
        COMMAND ${TOLVANE_XTENSA_GCC} -Os -flto -ffreestanding -nostdlib -nostartfiles
                -mlongcalls -mtext-section-literals -fno-tree-loop-distribute-patterns
                -Wall -Wextra -Werror -DSTUB_CHIP_${key_upper} ${xtensa_${folder}_defines}
                -DRECEIVE_RING_SIZE=${ring_size}u -DINFLATE_PIECE=256u -I ${PROJECT_SOURCE_DIR}/src
                -T ${xtensa_linker_script}
                -Wl,--defsym=stub_text_start=${text_start},--defsym=stub_text_limit=${text_limit}
                -Wl,--defsym=stub_data_start=${data_start},--defsym=stub_ram_end=${ram_end}
                -Wl,--defsym=stub_stack_size=${stack_size},--defsym=stub_text_to_data_alias=${alias}
                -o ${prefix}.elf ${sources}
        COMMAND ${CMAKE_COMMAND} -DELF=${prefix}.elf -DNM=${TOLVANE_XTENSA_NM}
                -DOBJDUMP=${TOLVANE_XTENSA_OBJDUMP} -DTEXT_START=${text_start}
                -DTEXT_LIMIT=${text_limit} -DDATA_START=${data_start} -DRAM_END=${ram_end}
                ${xtensa_${folder}_check} -P ${xtensa_link_check}
        COMMAND ${TOLVANE_XTENSA_OBJCOPY} -O binary --only-section=.text ${prefix}.elf
                ${prefix}.text.bin
        COMMAND ${TOLVANE_XTENSA_OBJCOPY} -O binary --only-section=.data ${prefix}.elf
                ${prefix}.data.bin
        COMMAND ${TOLVANE_XTENSA_NM} ${prefix}.elf > ${prefix}.symbols
        DEPENDS ${sources} ${xtensa_linker_script} ${xtensa_link_check} ${xtensa_headers}
                ${stub_common_headers} ${stub_soc_headers}
        COMMENT "Building the RAM stub for ${key}"
        VERBATIM)
    list(APPEND stub_image_files ${prefix}.text.bin ${prefix}.data.bin ${prefix}.symbols)
    list(APPEND stub_keys ${key})
endforeach()
