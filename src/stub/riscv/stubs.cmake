# The stubs of the RISC-V chips, cross-compiled with Debian's bare-metal
# RISC-V GCC. Included by src/stub/CMakeLists.txt.
find_program(TOLVANE_RISCV_GCC riscv64-unknown-elf-gcc REQUIRED)
find_program(TOLVANE_RISCV_OBJCOPY riscv64-unknown-elf-objcopy REQUIRED)
find_program(TOLVANE_RISCV_NM riscv64-unknown-elf-nm REQUIRED)

# key, -march, text (instruction bus), data (data bus), first byte the ROM
# still uses, instruction-bus minus data-bus address of the same byte.
set(riscv_chips
    "esp32c3|rv32imc_zicsr_zifencei|0x40380000|0x3FC84000|0x3FCCAE00|0x700000"
    "esp32c2|rv32imc_zicsr_zifencei|0x40380000|0x3FCA4000|0x3FCCB264|0x6E0000"
    "esp32c6|rv32imac_zicsr_zifencei|0x40800000|0x40804000|0x4086AD08|0"
    "esp32h2|rv32imac_zicsr_zifencei|0x40800000|0x40804000|0x4083BA78|0"
)

set(riscv_sources
    ${CMAKE_CURRENT_LIST_DIR}/chip.c
    ${CMAKE_CURRENT_LIST_DIR}/entry.c
    ${CMAKE_CURRENT_LIST_DIR}/rom_inflate.c
    ${CMAKE_CURRENT_LIST_DIR}/rom_md5.c
    ${stub_soc_sources}
    ${stub_common_sources}
)
file(GLOB riscv_headers CONFIGURE_DEPENDS ${CMAKE_CURRENT_LIST_DIR}/*.h)
set(riscv_linker_script ${CMAKE_CURRENT_LIST_DIR}/stub.ld)

# -flto: calls between the shared parts and the chip's own inline across
# files, so the split costs no code size or speed.

foreach(row IN LISTS riscv_chips)
    string(REPLACE "|" ";" fields "${row}")
    list(GET fields 0 key)
    list(GET fields 1 march)
    list(GET fields 2 text_start)
    list(GET fields 3 data_start)
    list(GET fields 4 ram_end)
    list(GET fields 5 alias)
    string(TOUPPER ${key} key_upper)
    set(prefix ${stub_image_dir}/stub_${key})
    add_custom_command(
        OUTPUT ${prefix}.text.bin ${prefix}.data.bin ${prefix}.symbols
        COMMAND ${TOLVANE_RISCV_GCC} -march=${march} -mabi=ilp32 -Os -flto -ffreestanding
                -nostdlib -nostartfiles -fno-tree-loop-distribute-patterns -Wall -Wextra -Werror
                -DSTUB_CHIP_${key_upper} -I ${PROJECT_SOURCE_DIR}/src -T ${riscv_linker_script}
                -Wl,--defsym=stub_text_start=${text_start},--defsym=stub_data_start=${data_start}
                -Wl,--defsym=stub_ram_end=${ram_end},--defsym=stub_text_to_data_alias=${alias}
                -o ${prefix}.elf ${riscv_sources}
        COMMAND ${TOLVANE_RISCV_OBJCOPY} -O binary --only-section=.text ${prefix}.elf
                ${prefix}.text.bin
        COMMAND ${TOLVANE_RISCV_OBJCOPY} -O binary --only-section=.data ${prefix}.elf
                ${prefix}.data.bin
        COMMAND ${TOLVANE_RISCV_NM} ${prefix}.elf > ${prefix}.symbols
        DEPENDS ${riscv_sources} ${riscv_linker_script} ${riscv_headers} ${stub_common_headers}
                ${stub_soc_headers}
        COMMENT "Building the RAM stub for ${key}"
        VERBATIM)
    list(APPEND stub_image_files ${prefix}.text.bin ${prefix}.data.bin ${prefix}.symbols)
    list(APPEND stub_keys ${key})
endforeach()
