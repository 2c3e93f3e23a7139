# Run after linking an Xtensa stub: `cmake -DELF=... -DNM=... -DOBJDUMP=...
# -DTEXT_START=... -DTEXT_LIMIT=... -DDATA_START=... -DRAM_END=...
# [-DENTRY_BYTES=004136] -P check_link.cmake`. ENTRY_BYTES is the
# instruction the entry must begin with, as objdump prints its bytes: the
# windowed ENTRY a1, 32 the ESP32-family ROMs' call needs, which the lx106
# objdump misnames. Fails the build when the program
# - leaves a symbol unresolved (a libgcc helper Debian's lx106 libgcc lacks),
# - puts a section outside the RAM it may use (code in instruction RAM, the
#   rest in data RAM below the ROM's), or has a section the upload would miss,
# - takes a division helper from anywhere but its own code,
# - holds an instruction outside what the lx106 compiler emits (windowed
#   calls, zero-overhead loops, divide instructions, LITBASE writes: the
#   ESP32-family cores have some of them, the ESP8266 none).
cmake_minimum_required(VERSION 3.22)

execute_process(COMMAND ${NM} -u ${ELF} OUTPUT_VARIABLE undefined RESULT_VARIABLE status)
if(status OR NOT undefined STREQUAL "")
    message(FATAL_ERROR "${ELF}: unresolved symbols:\n${undefined}")
endif()

math(EXPR text_start "${TEXT_START}")
math(EXPR text_limit "${TEXT_LIMIT}")
math(EXPR data_start "${DATA_START}")
math(EXPR ram_end "${RAM_END}")

execute_process(COMMAND ${OBJDUMP} -h ${ELF} OUTPUT_VARIABLE headers)
string(REGEX MATCHALL "\n +[0-9]+ [^ ]+ +[0-9a-f]+ +[0-9a-f]+ [^\n]*\n[^\n]*" sections "${headers}")
set(problems "")
foreach(section IN LISTS sections)
    string(REGEX MATCH "[0-9]+ ([^ ]+) +([0-9a-f]+) +([0-9a-f]+)" fields "${section}")
    set(name ${CMAKE_MATCH_1})
    math(EXPR size "0x${CMAKE_MATCH_2}")
    math(EXPR start "0x${CMAKE_MATCH_3}")
    math(EXPR end "${start} + ${size}")
    if(NOT section MATCHES "ALLOC" OR size EQUAL 0)
        continue()
    endif()
    if(name STREQUAL ".text")
        if(start LESS text_start OR end GREATER text_limit)
            string(APPEND problems "${name} lies outside the instruction RAM it may use\n")
        endif()
    elseif(name MATCHES "^\\.(data|bss|stack)$")
        if(start LESS data_start OR end GREATER ram_end)
            string(APPEND problems "${name} lies outside the data RAM it may use\n")
        endif()
    else()
        string(APPEND problems "${name}: a section the upload does not carry\n")
    endif()
endforeach()

execute_process(COMMAND ${NM} ${ELF} OUTPUT_VARIABLE symbols)
foreach(helper __udivsi3 __umodsi3 __divsi3 __modsi3)
    if(symbols MATCHES "([0-9a-f]+) [A-Za-z] ${helper}\n")
        math(EXPR address "0x${CMAKE_MATCH_1}")
        if(address LESS text_start OR address GREATER_EQUAL text_limit)
            string(APPEND problems "${helper} resolves outside the stub's own code\n")
        endif()
    endif()
endforeach()

# What GCC emits for lx106 call0 code, the entry's own instructions, and
# what objdump shows for literals and alignment padding.
set(allowed
    abs add add.n addi addi.n addmi addx2 addx4 addx8 and ball bany bbc bbci bbs bbsi beq beqi beqz
    beqz.n bge bgei bgeu bgeui bgez blt blti bltu bltui bltz bnall bne bnei bnez bnez.n bnone
    call0 callx0 extui ill isync j jx l16si l16ui l32i l32i.n l32r l8ui memw mov.n moveqz
    movgez movi movi.n movltz movnez mul16s mul16u mull neg nop nop.n nsau or ret ret.n rsil
    rsr.ccount rsync s16i s32i s32i.n s8i sll slli sra srai src srl srli ssa8b ssai ssl ssr
    sub subx2 subx4 subx8 ssa8l wsr.intenable xor .byte)
set(entry_address "")
if(symbols MATCHES "0*([0-9a-f]+) [A-Za-z] stub_entry\n")
    set(entry_address ${CMAKE_MATCH_1})
endif()
execute_process(COMMAND ${OBJDUMP} -d ${ELF} OUTPUT_VARIABLE disassembly)
string(REGEX MATCHALL "\n *[0-9a-f]+:\t[0-9a-f ]+\t[^ \t\n]+" lines "${disassembly}")
set(unexpected "")
set(entry_seen "")
foreach(line IN LISTS lines)
    string(REGEX MATCH "^\n *([0-9a-f]+):\t([0-9a-f]+)" fields "${line}")
    if(CMAKE_MATCH_1 STREQUAL entry_address)
        set(entry_seen ${CMAKE_MATCH_2})
        if(DEFINED ENTRY_BYTES AND CMAKE_MATCH_2 STREQUAL ENTRY_BYTES)
            continue()
        endif()
    endif()
    string(REGEX MATCH "\t([^ \t\n]+)$" mnemonic "${line}")
    if(NOT CMAKE_MATCH_1 IN_LIST allowed AND NOT CMAKE_MATCH_1 IN_LIST unexpected)
        list(APPEND unexpected ${CMAKE_MATCH_1})
    endif()
endforeach()
if(unexpected)
    string(APPEND problems "instructions outside the lx106 call0 set: ${unexpected}\n")
endif()
if(DEFINED ENTRY_BYTES AND NOT entry_seen STREQUAL ENTRY_BYTES)
    string(APPEND problems "the entry begins with ${entry_seen}, not ${ENTRY_BYTES}\n")
endif()

if(problems)
    message(FATAL_ERROR "${ELF}:\n${problems}")
endif()
