# Run as `cmake -DROOT=<source dir> -P check_include_layers.cmake`: every
# include of ours names its component from the tree's root, never "../", and
# reaches only the folders its layer may use (one include root per tree
# makes an upward include compile, so this check is what keeps the layers).
cmake_minimum_required(VERSION 3.22)
set(allowed_esptool/base "esptool/base")
set(allowed_esptool/transport "esptool/base;esptool/transport;stub")
set(allowed_esptool/loader "esptool/base;esptool/transport;esptool/loader;stub")
# The crash decoder is shared with the window; it uses nothing of ours.
set(allowed_crash_decoder "crash_decoder")
set(allowed_esptool/commands
    "esptool/base;esptool/transport;esptool/loader;esptool/commands;stub;crash_decoder")
set(allowed_esptool/cli "esptool/base;esptool/transport;esptool/loader;esptool/commands;esptool/cli")
# The stubs: the contract and the shared parts know no chip; each
# architecture's folder uses those and its own.
set(allowed_stub "stub")
set(allowed_stub/common "stub;stub/common")
# soc/ holds the peripheral blocks both architectures' chips share.
set(allowed_stub/soc "stub;stub/common;stub/soc")
set(allowed_stub/riscv "stub;stub/common;stub/soc;stub/riscv")
set(allowed_stub/xtensa "stub;stub/common;stub/xtensa")
set(allowed_stub/xtensa/esp8266 "stub;stub/common;stub/xtensa;stub/xtensa/esp8266")
set(allowed_stub/xtensa/esp32 "stub;stub/common;stub/soc;stub/xtensa;stub/xtensa/esp32")
set(allowed_tool "tool")
set(allowed_window "tool;window;crash_decoder")
set(allowed_app "app;tool;window;esptool/base;esptool/cli")
set(allowed_sim "sim")

set(problems "")
file(GLOB_RECURSE sources RELATIVE ${ROOT}
    ${ROOT}/src/*.h ${ROOT}/src/*.cpp ${ROOT}/src/*.c ${ROOT}/sim/*.h ${ROOT}/sim/*.cpp)
foreach(source IN LISTS sources)
    get_filename_component(folder ${source} DIRECTORY)
    string(REGEX REPLACE "^src/" "" layer ${folder})
    file(STRINGS ${ROOT}/${source} includes REGEX "^#include \"")
    foreach(line IN LISTS includes)
        string(REGEX REPLACE "^#include \"([^\"]+)\".*" "\\1" header "${line}")
        if(header MATCHES "\\.\\./")
            string(APPEND problems "${source}: ${header} climbs out of its folder\n")
            continue()
        endif()
        get_filename_component(header_folder ${header} DIRECTORY)
        if(header_folder STREQUAL "" AND header MATCHES "\\.moc$")
            continue()
        endif()
        if(NOT header_folder IN_LIST allowed_${layer})
            string(APPEND problems "${source}: ${header} is outside what ${layer} may use\n")
        endif()
    endforeach()
endforeach()
if(problems)
    message(FATAL_ERROR "Includes that break the layering:\n${problems}")
endif()
