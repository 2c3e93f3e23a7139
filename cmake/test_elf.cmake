# tolvane_test_elf(<name> ARCH riscv|xtensa DROM <a> IROM <a> IRAM <a> DRAM <a>):
# tests/support/elf/app.c built with debug information by Debian's bare-metal
# compiler for one chip's memory map, as <name>.elf in the current build
# folder, with the compiler's symbol table beside it (<name>.symbols, nm's
# output). The target <name>_elf builds both.
find_program(TOLVANE_RISCV_GCC riscv64-unknown-elf-gcc REQUIRED)
find_program(TOLVANE_RISCV_NM riscv64-unknown-elf-nm REQUIRED)
find_program(TOLVANE_XTENSA_GCC xtensa-lx106-elf-gcc REQUIRED)
find_program(TOLVANE_XTENSA_NM xtensa-lx106-elf-nm REQUIRED)

function(tolvane_test_elf name)
    cmake_parse_arguments(PARSE_ARGV 1 arg "" "ARCH;DROM;IROM;IRAM;DRAM" "")
    set(DROM ${arg_DROM})
    set(IROM ${arg_IROM})
    set(IRAM ${arg_IRAM})
    set(DRAM ${arg_DRAM})
    set(prefix ${CMAKE_CURRENT_BINARY_DIR}/${name})
    configure_file(${PROJECT_SOURCE_DIR}/tests/support/elf/app.ld.in ${prefix}.ld @ONLY)
    set(source ${PROJECT_SOURCE_DIR}/tests/support/elf/app.c)
    if(arg_ARCH STREQUAL "riscv")
        set(compile ${TOLVANE_RISCV_GCC} -march=rv32imc_zicsr -mabi=ilp32)
        set(nm ${TOLVANE_RISCV_NM})
    else()
        set(compile ${TOLVANE_XTENSA_GCC} -mlongcalls -mtext-section-literals)
        set(nm ${TOLVANE_XTENSA_NM})
    endif()
    add_custom_command(
        OUTPUT ${prefix}.elf ${prefix}.symbols
        COMMAND ${compile} -g -O1 -ffreestanding -nostdlib -Wall -Wextra -Werror -T ${prefix}.ld
                -o ${prefix}.elf ${source}
        COMMAND ${nm} ${prefix}.elf > ${prefix}.symbols
        DEPENDS ${source} ${prefix}.ld
        COMMENT "Building the test ELF ${name}"
        VERBATIM)
    add_custom_target(${name}_elf DEPENDS ${prefix}.elf ${prefix}.symbols)
endfunction()
