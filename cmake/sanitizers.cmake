# Compiler flags of the sanitizer and fuzzing build, and the environment its
# tests run in. Any sanitizer report ends the process with a failure.

set(TOLVANE_TEST_ENVIRONMENT "QT_QPA_PLATFORM=offscreen")

if(TOLVANE_SANITIZE)
    add_compile_options(-fsanitize=address,undefined -fno-sanitize-recover=all
                        -fno-omit-frame-pointer)
    add_link_options(-fsanitize=address,undefined -fno-sanitize-recover=all)
    list(APPEND TOLVANE_TEST_ENVIRONMENT
         "ASAN_OPTIONS=halt_on_error=1:detect_leaks=1:detect_stack_use_after_return=1:strict_string_checks=1"
         "UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1")
endif()

if(TOLVANE_FUZZ)
    if(NOT CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
        message(FATAL_ERROR "TOLVANE_FUZZ needs clang (libFuzzer); configure with "
                            "-DCMAKE_CXX_COMPILER=clang++-14")
    endif()
    # Coverage feedback from every library the fuzz targets call into.
    add_compile_options(-fsanitize=fuzzer-no-link)
endif()
