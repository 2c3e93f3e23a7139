# Compiler flags of the sanitizer and fuzzing build, and the environment its
# tests run in. Any sanitizer report ends the process with a failure.
#
# tolvane_test_properties(TEST...): what every test of this project carries
# (environment, and in the sanitizer build the check for reports).

set(TOLVANE_TEST_ENVIRONMENT "QT_QPA_PLATFORM=offscreen")

if(TOLVANE_SANITIZE)
    add_compile_options(-fsanitize=address,undefined -fno-sanitize-recover=all
                        -fno-omit-frame-pointer)
    add_link_options(-fsanitize=address,undefined -fno-sanitize-recover=all)
    # Reports go to files, so that one from a child process (the worker, the
    # simulated chip's executable) fails the run even where a test only looks
    # at that process's exit status: see tests/CMakeLists.txt.
    set(TOLVANE_SANITIZER_REPORTS ${CMAKE_BINARY_DIR}/sanitizer-reports)
    list(APPEND TOLVANE_TEST_ENVIRONMENT
         "ASAN_OPTIONS=halt_on_error=1:detect_leaks=1:detect_stack_use_after_return=1:strict_string_checks=1:log_path=${TOLVANE_SANITIZER_REPORTS}/asan"
         "UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1:log_path=${TOLVANE_SANITIZER_REPORTS}/ubsan"
         "LSAN_OPTIONS=suppressions=${CMAKE_CURRENT_LIST_DIR}/lsan-suppressions.txt:print_suppressions=0")
endif()

if(TOLVANE_FUZZ)
    if(NOT CMAKE_CXX_COMPILER_ID STREQUAL "Clang" OR NOT CMAKE_C_COMPILER_ID STREQUAL "Clang")
        message(FATAL_ERROR "TOLVANE_FUZZ needs clang (libFuzzer); configure with "
                            "-DCMAKE_CXX_COMPILER=clang++-14")
    endif()
    # Coverage feedback from every library the fuzz targets call into.
    add_compile_options(-fsanitize=fuzzer-no-link)
endif()

function(tolvane_test_properties)
    set_tests_properties(${ARGN} PROPERTIES ENVIRONMENT "${TOLVANE_TEST_ENVIRONMENT}")
    if(TOLVANE_SANITIZE)
        set_tests_properties(${ARGN} PROPERTIES FIXTURES_REQUIRED sanitizer_reports)
    endif()
endfunction()
