#pragma once

#include <cstdio>
#include <cstdlib>
#include <string>

// What a target shows beside a broken property (the engine's output, say),
// so that replaying the input tells what happened.
inline std::string fuzz_failure_context;

// A broken property ends the run like a crash, so libFuzzer keeps the input.
#define FUZZ_CHECK(condition)                                                                      \
    do {                                                                                           \
        if (!(condition)) {                                                                        \
            std::fprintf(stderr, "%s\n%s:%d: property failed: %s\n", fuzz_failure_context.c_str(), \
                         __FILE__, __LINE__, #condition);                                          \
            std::abort();                                                                          \
        }                                                                                          \
    } while (false)
