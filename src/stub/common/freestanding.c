/* The two library functions the compiler may call on its own, for the
 * chips' programs, which link no C library. */
#include <stddef.h>
#include <stdint.h>

void* memcpy(void* dest, const void* src, size_t n) {
    uint8_t* d = dest;
    const uint8_t* s = src;
    while (n--)
        *d++ = *s++;
    return dest;
}

void* memset(void* dest, int value, size_t n) {
    uint8_t* d = dest;
    while (n--)
        *d++ = (uint8_t)value;
    return dest;
}
