# tolvane_lx106_program(<name> <source.c> [IRAM <address>] [DRAM <address>]
#                       [DEFINES <NAME=value>...]): a small call0 program
# built with Debian's xtensa-lx106-elf toolchain and embedded as the header
# xtensa_<name>.h in the current build folder (namespace <name>: text,
# data, data_size and every global symbol's address). Code goes to
# instruction RAM (the ESP8266's 0x40100000 unless IRAM says otherwise),
# constants and data to data RAM (0x3FFE8000 unless DRAM says otherwise);
# see lx106_program.ld.in.
find_program(TOLVANE_XTENSA_GCC xtensa-lx106-elf-gcc REQUIRED)
find_program(TOLVANE_XTENSA_OBJCOPY xtensa-lx106-elf-objcopy REQUIRED)
find_program(TOLVANE_XTENSA_NM xtensa-lx106-elf-nm REQUIRED)

function(tolvane_lx106_program name source)
    cmake_parse_arguments(PARSE_ARGV 2 arg "" "IRAM;DRAM" "DEFINES")
    set(IRAM 0x40100000)
    set(DRAM 0x3FFE8000)
    if(arg_IRAM)
        set(IRAM ${arg_IRAM})
    endif()
    if(arg_DRAM)
        set(DRAM ${arg_DRAM})
    endif()
    set(defines)
    foreach(define IN LISTS arg_DEFINES)
        list(APPEND defines -D${define})
    endforeach()
    set(prefix ${CMAKE_CURRENT_BINARY_DIR}/xtensa_${name})
    set(script ${prefix}.ld)
    configure_file(${PROJECT_SOURCE_DIR}/cmake/lx106_program.ld.in ${script} @ONLY)
    set(embed ${PROJECT_SOURCE_DIR}/cmake/embed_lx106_program.cmake)
    get_filename_component(source ${source} ABSOLUTE)
    add_custom_command(
        OUTPUT ${prefix}.h
        COMMAND ${TOLVANE_XTENSA_GCC} -Os -mlongcalls -mtext-section-literals -ffreestanding
                -nostdlib -fno-builtin -fno-tree-loop-distribute-patterns -Wall -Wextra -Werror
                ${defines} -T ${script} -o ${prefix}.elf ${source} -lgcc
        COMMAND ${TOLVANE_XTENSA_OBJCOPY} -O binary --only-section=.text ${prefix}.elf
                ${prefix}.text.bin
        COMMAND ${TOLVANE_XTENSA_OBJCOPY} -O binary --only-section=.data ${prefix}.elf
                ${prefix}.data.bin
        COMMAND ${TOLVANE_XTENSA_NM} ${prefix}.elf > ${prefix}.symbols
        COMMAND ${CMAKE_COMMAND} -DNAME=${name} -DPREFIX=${prefix} -DOUTPUT=${prefix}.h -P ${embed}
        DEPENDS ${source} ${script} ${embed}
        COMMENT "Building the lx106 program ${name}"
        VERBATIM)
endfunction()
