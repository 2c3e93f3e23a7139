/* The 32-bit division helpers GCC calls on cores without a divide
 * instruction. Debian's lx106 libgcc lacks them, and the ROM copies are not
 * ours to call, so they are shift-and-subtract here. Division by zero gives
 * all ones and leaves the dividend as the remainder, as RISC-V does: no
 * trap, since nothing would catch it. */
#include "stub/xtensa/divide.h"

static uint32_t divide_unsigned(uint32_t dividend, uint32_t divisor, uint32_t* remainder) {
    if (divisor == 0) {
        *remainder = dividend;
        return 0xFFFFFFFFu;
    }
    uint32_t quotient = 0;
    uint32_t rest = 0;
    for (int bit = 31; bit >= 0; --bit) {
        /* After k bits rest < 2^k, so the shift never loses a bit. */
        rest = (rest << 1) | ((dividend >> bit) & 1u);
        if (rest >= divisor) {
            rest -= divisor;
            quotient |= 1u << bit;
        }
    }
    *remainder = rest;
    return quotient;
}

static uint32_t magnitude(int32_t value) {
    return value < 0 ? 0u - (uint32_t)value : (uint32_t)value;
}

__attribute__((used)) uint32_t __udivsi3(uint32_t dividend, uint32_t divisor) {
    uint32_t remainder;
    return divide_unsigned(dividend, divisor, &remainder);
}

__attribute__((used)) uint32_t __umodsi3(uint32_t dividend, uint32_t divisor) {
    uint32_t remainder;
    divide_unsigned(dividend, divisor, &remainder);
    return remainder;
}

/* Rounds toward zero, as C does; INT32_MIN / -1 wraps to INT32_MIN. */
__attribute__((used)) int32_t __divsi3(int32_t dividend, int32_t divisor) {
    uint32_t remainder;
    const uint32_t quotient = divide_unsigned(magnitude(dividend), magnitude(divisor), &remainder);
    return (dividend < 0) != (divisor < 0) ? (int32_t)(0u - quotient) : (int32_t)quotient;
}

/* Takes the dividend's sign, as C does. */
__attribute__((used)) int32_t __modsi3(int32_t dividend, int32_t divisor) {
    uint32_t remainder;
    divide_unsigned(magnitude(dividend), magnitude(divisor), &remainder);
    return dividend < 0 ? (int32_t)(0u - remainder) : (int32_t)remainder;
}
