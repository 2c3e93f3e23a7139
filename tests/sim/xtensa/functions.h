/* The functions of functions.c, for the host build of the test. */
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* These have C linkage, so the host test, built as C++, links against the C definitions. */
uint32_t shift_left(uint32_t value, uint32_t count);
uint32_t shift_right(uint32_t value, uint32_t count);
int32_t shift_arithmetic(int32_t value, uint32_t count);
uint32_t rotate_left(uint32_t value, uint32_t count);
uint64_t shift64_left(uint64_t value, uint32_t count);
uint64_t shift64_right(uint64_t value, uint32_t count);
int64_t shift64_arithmetic(int64_t value, uint32_t count);
uint64_t add64(uint64_t a, uint64_t b);
uint64_t subtract64(uint64_t a, uint64_t b);
/* The result is a bit mask: bit 0 for signed less-than, bit 1 for unsigned less-than. */
uint32_t less64(int64_t a, int64_t b);
uint32_t multiply(uint32_t a, uint32_t b);
int32_t multiply16(int32_t a, int32_t b);
uint32_t leading_zeros(uint32_t value);
uint32_t trailing_zeros(uint32_t value);
uint32_t population(uint32_t value);
uint32_t byte_swap(uint32_t value);
int32_t sign_extend8(uint32_t value);
/* A zero divisor answers 0xFFFFFFFF rather than trapping. */
uint32_t divide(uint32_t dividend, uint32_t divisor);
uint32_t dense_switch(uint32_t value);
/* Any which above 5 returns 0. */
uint32_t switch_of_calls(uint32_t which, uint32_t x);
/* A length above 290 is treated as 290. */
uint32_t copy_and_sum(uint32_t seed, uint32_t length);
uint32_t eight_arguments(uint32_t a, uint32_t b, uint32_t c, uint32_t d, uint32_t e, uint32_t f,
                         uint32_t g, uint32_t h);
uint32_t fibonacci(uint32_t n);

#ifdef __cplusplus
}
#endif
