/* Functions the processor test runs both on the host and, built with
 * xtensa-lx106-elf-gcc, in the simulated LX106: the results must agree.
 * Each one leans on code the compiler emits in its own way for the lx106
 * (funnel shifts, libgcc's 64-bit shifts, NSAU, MULL, jump tables in data
 * RAM, byte loops, stack arguments). */

#include <stdint.h>

#include "functions.h"

/* The count is masked to 0..31, so a count of 32 or more stays defined in C and gives the same
   answer on host and target: a count of 33 shifts by 1. */
uint32_t shift_left(uint32_t value, uint32_t count) {
    return value << (count & 31);
}

uint32_t shift_right(uint32_t value, uint32_t count) {
    return value >> (count & 31);
}

int32_t shift_arithmetic(int32_t value, uint32_t count) {
    return value >> (count & 31);
}

uint32_t rotate_left(uint32_t value, uint32_t count) {
    count &= 31;
    /* Masking (32 - count) keeps a count of 0 from shifting right by 32: it shifts by 0, and value
       | value returns value unchanged. */
    return (value << count) | (value >> ((32 - count) & 31));
}

/* The 64-bit shifts mask their count to 0..63 in the same way. */
uint64_t shift64_left(uint64_t value, uint32_t count) {
    return value << (count & 63);
}

uint64_t shift64_right(uint64_t value, uint32_t count) {
    return value >> (count & 63);
}

int64_t shift64_arithmetic(int64_t value, uint32_t count) {
    return value >> (count & 63);
}

uint64_t add64(uint64_t a, uint64_t b) {
    return a + b;
}

uint64_t subtract64(uint64_t a, uint64_t b) {
    return a - b;
}

uint32_t less64(int64_t a, int64_t b) {
    /* Bit 0 holds the signed comparison and bit 1 the unsigned one: a = -1, b = 0 gives 1, because
       0xFFFFFFFFFFFFFFFF is not below 0 unsigned. */
    return (a < b ? 1u : 0u) | ((uint64_t)a < (uint64_t)b ? 2u : 0u);
}

uint32_t multiply(uint32_t a, uint32_t b) {
    return a * b;
}

int32_t multiply16(int32_t a, int32_t b) {
    /* Only the low 16 bits of each operand count, sign-extended: 0x18000 acts as -32768. */
    return (int16_t)a * (int16_t)b;
}

uint32_t leading_zeros(uint32_t value) {
    /* __builtin_clz and __builtin_ctz are undefined for 0, so zero is answered with 32 here. */
    return value == 0 ? 32 : (uint32_t)__builtin_clz(value);
}

uint32_t trailing_zeros(uint32_t value) {
    return value == 0 ? 32 : (uint32_t)__builtin_ctz(value);
}

uint32_t population(uint32_t value) {
    return (uint32_t)__builtin_popcount(value);
}

uint32_t byte_swap(uint32_t value) {
    return __builtin_bswap32(value);
}

int32_t sign_extend8(uint32_t value) {
    /* Only the low byte is kept, then sign-extended: 0x1FF gives -1. */
    return (int8_t)value;
}

/* Shift and subtract, as a stub's own division helper would. */
uint32_t divide(uint32_t dividend, uint32_t divisor) {
    /* A zero divisor answers all ones instead of dividing. */
    if (divisor == 0)
        return 0xFFFFFFFF;
    uint32_t quotient = 0;
    uint32_t remainder = 0;
    /* Restoring division brings in one dividend bit per pass, from the top: 7 / 2 sets quotient
       bits 1 and 0, giving 3. */
    for (int bit = 31; bit >= 0; --bit) {
        remainder = remainder << 1 | ((dividend >> bit) & 1);
        if (remainder >= divisor) {
            remainder -= divisor;
            quotient |= 1u << bit;
        }
    }
    return quotient;
}

uint32_t dense_switch(uint32_t value) {
    /* Ten consecutive cases, 0 to 9; any other value takes the default and returns 1. */
    switch (value) {
        case 0:
            return 17;
        case 1:
            return 4;
        case 2:
            return 99;
        case 3:
            return 23;
        case 4:
            return 8;
        case 5:
            return 61;
        case 6:
            return 42;
        case 7:
            return 5;
        case 8:
            return 77;
        case 9:
            return 30;
        default:
            return 1;
    }
}

static uint32_t twice(uint32_t x) {
    return 2 * x;
}
static uint32_t square(uint32_t x) {
    return x * x;
}
static uint32_t invert(uint32_t x) {
    return ~x;
}
static uint32_t halve(uint32_t x) {
    return x / 2;
}
static uint32_t bump(uint32_t x) {
    return x + 1000;
}
static uint32_t mix(uint32_t x) {
    return x ^ (x >> 3);
}

uint32_t switch_of_calls(uint32_t which, uint32_t x) {
    uint32_t (*volatile keep)(uint32_t) = 0;
    (void)keep;
    /* Each case calls one helper and adds its own constant, so a wrong branch shows in the result:
       case 0 with x = 5 gives 11. */
    switch (which) {
        case 0:
            return twice(x) + 1;
        case 1:
            return square(x) + 2;
        case 2:
            return invert(x) + 3;
        case 3:
            return halve(x) + 4;
        case 4:
            return bump(x) + 5;
        case 5:
            return mix(x) + 6;
        default:
            return 0;
    }
}

/* Fills a buffer, copies it byte by byte from an odd offset, and sums. */
uint32_t copy_and_sum(uint32_t seed, uint32_t length) {
    uint8_t source[300];
    uint8_t target[300];
    /* The cap keeps source[i + 3] inside the 300-byte array: at most index 292. */
    if (length > 290)
        length = 290;
    for (uint32_t i = 0; i < sizeof source; ++i) {
        /* A linear congruential step; each byte comes from bits 16 to 23 of the new state. */
        seed = seed * 1103515245u + 12345u;
        source[i] = (uint8_t)(seed >> 16);
    }
    for (uint32_t i = 0; i < length; ++i)
        target[i] = source[i + 3];
    /* The FNV-1a offset basis and prime, folding in one byte at a time. */
    uint32_t sum = 2166136261u;
    for (uint32_t i = 0; i < length; ++i)
        sum = (sum ^ target[i]) * 16777619u;
    return sum;
}

uint32_t eight_arguments(uint32_t a, uint32_t b, uint32_t c, uint32_t d, uint32_t e, uint32_t f,
                         uint32_t g, uint32_t h) {
    /* Distinct weights make each argument's position matter: swapping any two unequal arguments
       changes the sum. */
    return a + 2 * b + 3 * c + 4 * d + 5 * e + 6 * f + 7 * g + 8 * h;
}

uint32_t fibonacci(uint32_t n) {
    /* This recursion runs n levels deep; 0 and 1 return themselves, and fibonacci(10) is 55. */
    return n < 2 ? n : fibonacci(n - 1) + fibonacci(n - 2);
}
