/* Our own MD5 (RFC 1321), for chips whose ROM MD5 we cannot call. The
 * context holds the four state words, the byte count (two words) and the
 * partly filled 64-byte block; every chip, and the host, is little-endian. */
#include "stub/common/md5.h"

#include "stub/common/words.h"

#define STATE 0
#define COUNT_LOW 4
#define COUNT_HIGH 5
#define BLOCK 6
#define BLOCK_SIZE 64u

/* The integer parts of 2^32 * |sin(i + 1)|. */
static const uint32_t round_constants[64] = {
    0xd76aa478, 0xe8c7b756, 0x242070db, 0xc1bdceee, 0xf57c0faf, 0x4787c62a, 0xa8304613, 0xfd469501,
    0x698098d8, 0x8b44f7af, 0xffff5bb1, 0x895cd7be, 0x6b901122, 0xfd987193, 0xa679438e, 0x49b40821,
    0xf61e2562, 0xc040b340, 0x265e5a51, 0xe9b6c7aa, 0xd62f105d, 0x02441453, 0xd8a1e681, 0xe7d3fbc8,
    0x21e1cde6, 0xc33707d6, 0xf4d50d87, 0x455a14ed, 0xa9e3e905, 0xfcefa3f8, 0x676f02d9, 0x8d2a4c8a,
    0xfffa3942, 0x8771f681, 0x6d9d6122, 0xfde5380c, 0xa4beea44, 0x4bdecfa9, 0xf6bb4b60, 0xbebfbc70,
    0x289b7ec6, 0xeaa127fa, 0xd4ef3085, 0x04881d05, 0xd9d4d039, 0xe6db99e5, 0x1fa27cf8, 0xc4ac5665,
    0xf4292244, 0x432aff97, 0xab9423a7, 0xfc93a039, 0x655b59c3, 0x8f0ccc92, 0xffeff47d, 0x85845dd1,
    0x6fa87e4f, 0xfe2ce6e0, 0xa3014314, 0x4e0811a1, 0xf7537e82, 0xbd3af235, 0x2ad7d2bb, 0xeb86d391};

/* The message word each step adds. */
static const uint8_t message_order[64] = {
    0,  1,  2,  3,  4, 5, 6,  7, 8,  9,  10, 11, 12, 13, 14, 15, 1, 6,  11, 0, 5, 10,
    15, 4,  9,  14, 3, 8, 13, 2, 7,  12, 5,  8,  11, 14, 1,  4,  7, 10, 13, 0, 3, 6,
    9,  12, 15, 2,  0, 7, 14, 5, 12, 3,  10, 1,  8,  15, 6,  13, 4, 11, 2,  9};

/* Four steps at a time, a loop per round: the rotations stay constants and
 * the code small enough to upload quickly at 115200 baud. */
/* F and G choose bits; written with one fewer operation each. */
#define ROUND_F(b, c, d) ((d) ^ ((b) & ((c) ^ (d))))
#define ROUND_G(b, c, d) ((c) ^ ((d) & ((b) ^ (c))))
#define ROUND_H(b, c, d) ((b) ^ (c) ^ (d))
#define ROUND_I(b, c, d) ((c) ^ ((b) | ~(d)))
#define STEP(f, a, b, c, d, step, rotation)                                                       \
    do {                                                                                          \
        const uint32_t mixed = (a) + f(b, c, d) + round_constants[step] + m[message_order[step]]; \
        (a) = (b) + (mixed << (rotation) | mixed >> (32 - (rotation)));                           \
    } while (0)
#define ROUND(f, first, r0, r1, r2, r3)                             \
    for (uint32_t step = (first); step < (first) + 16; step += 4) { \
        STEP(f, a, b, c, d, step, r0);                              \
        STEP(f, d, a, b, c, step + 1, r1);                          \
        STEP(f, c, d, a, b, step + 2, r2);                          \
        STEP(f, b, c, d, a, step + 3, r3);                          \
    }

static uint8_t* block_bytes(struct md5_context* context) {
    return (uint8_t*)&context->words[BLOCK];
}

static void transform(uint32_t* state, const uint8_t* block) {
    /* Every chip is little-endian: the block's words are the message's.
     * Flash is read into word-aligned buffers, whose words are used where
     * they lie. */
    const aligned_word* m = (const aligned_word*)block;
    uint32_t copy[16];
    if (!word_aligned(block)) {
        for (uint32_t i = 0; i < 16; ++i)
            copy[i] = word_at(block + 4 * i);
        m = copy;
    }
    uint32_t a = state[0], b = state[1], c = state[2], d = state[3];
    ROUND(ROUND_F, 0, 7, 12, 17, 22);
    ROUND(ROUND_G, 16, 5, 9, 14, 20);
    ROUND(ROUND_H, 32, 4, 11, 16, 23);
    ROUND(ROUND_I, 48, 6, 10, 15, 21);
    state[0] += a;
    state[1] += b;
    state[2] += c;
    state[3] += d;
}

void md5_begin(struct md5_context* context) {
    uint32_t* words = context->words;
    words[STATE + 0] = 0x67452301;
    words[STATE + 1] = 0xefcdab89;
    words[STATE + 2] = 0x98badcfe;
    words[STATE + 3] = 0x10325476;
    words[COUNT_LOW] = 0;
    words[COUNT_HIGH] = 0;
}

void md5_add(struct md5_context* context, const uint8_t* bytes, uint32_t length) {
    uint32_t* words = context->words;
    uint32_t filled = words[COUNT_LOW] & (BLOCK_SIZE - 1);
    words[COUNT_LOW] += length;
    if (words[COUNT_LOW] < length)
        words[COUNT_HIGH]++;
    if (filled) {
        const uint32_t room = BLOCK_SIZE - filled;
        const uint32_t piece = length < room ? length : room;
        __builtin_memcpy(block_bytes(context) + filled, bytes, piece);
        bytes += piece;
        length -= piece;
        filled += piece;
        if (filled < BLOCK_SIZE)
            return;
        transform(&words[STATE], block_bytes(context));
    }
    for (; length >= BLOCK_SIZE; length -= BLOCK_SIZE, bytes += BLOCK_SIZE)
        transform(&words[STATE], bytes);
    __builtin_memcpy(block_bytes(context), bytes, length);
}

void md5_finish(struct md5_context* context, uint8_t digest[16]) {
    uint32_t* words = context->words;
    const uint32_t bits_low = words[COUNT_LOW] << 3;
    const uint32_t bits_high = words[COUNT_HIGH] << 3 | words[COUNT_LOW] >> 29;
    /* A one bit, zeros up to 8 bytes short of a block, the length in bits. */
    uint8_t padding[BLOCK_SIZE + 8];
    const uint32_t filled = words[COUNT_LOW] & (BLOCK_SIZE - 1);
    const uint32_t zeros = (filled < 56 ? 56 : 120) - filled;
    __builtin_memset(padding, 0, zeros);
    padding[0] = 0x80;
    for (uint32_t i = 0; i < 4; ++i) {
        padding[zeros + i] = (uint8_t)(bits_low >> (8 * i));
        padding[zeros + 4 + i] = (uint8_t)(bits_high >> (8 * i));
    }
    md5_add(context, padding, zeros + 8);
    for (uint32_t i = 0; i < 16; ++i)
        digest[i] = (uint8_t)(words[STATE + i / 4] >> (8 * (i & 3)));
}
