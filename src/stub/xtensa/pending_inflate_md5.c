/* Stand-ins until our own inflate.c and md5.c reach this branch. */
#include "stub/common/inflate.h"
#include "stub/common/md5.h"

void inflate_start(void) {}

enum inflate_result inflate_step(const uint8_t* input, uint32_t* input_size, uint8_t* window,
                                 uint32_t offset, uint32_t* output_size) {
    (void)input;
    (void)input_size;
    (void)window;
    (void)offset;
    *output_size = 0;
    return INFLATE_FAILED;
}

/* A plain MD5 (RFC 1321). words: state 0-3, byte count 4-5, block 6-21. */
static const uint32_t md5_k[64] = {
    0xd76aa478u, 0xe8c7b756u, 0x242070dbu, 0xc1bdceeeu, 0xf57c0fafu, 0x4787c62au, 0xa8304613u,
    0xfd469501u, 0x698098d8u, 0x8b44f7afu, 0xffff5bb1u, 0x895cd7beu, 0x6b901122u, 0xfd987193u,
    0xa679438eu, 0x49b40821u, 0xf61e2562u, 0xc040b340u, 0x265e5a51u, 0xe9b6c7aau, 0xd62f105du,
    0x02441453u, 0xd8a1e681u, 0xe7d3fbc8u, 0x21e1cde6u, 0xc33707d6u, 0xf4d50d87u, 0x455a14edu,
    0xa9e3e905u, 0xfcefa3f8u, 0x676f02d9u, 0x8d2a4c8au, 0xfffa3942u, 0x8771f681u, 0x6d9d6122u,
    0xfde5380cu, 0xa4beea44u, 0x4bdecfa9u, 0xf6bb4b60u, 0xbebfbc70u, 0x289b7ec6u, 0xeaa127fau,
    0xd4ef3085u, 0x04881d05u, 0xd9d4d039u, 0xe6db99e5u, 0x1fa27cf8u, 0xc4ac5665u, 0xf4292244u,
    0x432aff97u, 0xab9423a7u, 0xfc93a039u, 0x655b59c3u, 0x8f0ccc92u, 0xffeff47du, 0x85845dd1u,
    0x6fa87e4fu, 0xfe2ce6e0u, 0xa3014314u, 0x4e0811a1u, 0xf7537e82u, 0xbd3af235u, 0x2ad7d2bbu,
    0xeb86d391u};
/* Four rotation amounts per 16-step round, chosen as md5_r[(i >> 4) * 4 + (i & 3)]; step 18, for
   example, uses index 6, a rotation of 14. */
static const uint8_t md5_r[16] = {7, 12, 17, 22, 5, 9, 14, 20, 4, 11, 16, 23, 6, 10, 15, 21};

/* Byte view of the pending block, so md5_add can fill it one byte at a time and md5_round can
   consume it. */
static uint8_t* md5_block(struct md5_context* context) {
    return (uint8_t*)&context->words[6];
}

static void md5_round(uint32_t* state, const uint8_t* block) {
    uint32_t m[16];
    /* Message words are built little-endian from single bytes, so neither the block's alignment
       nor the CPU's byte order matters. */
    for (int i = 0; i < 16; ++i)
        m[i] = block[4 * i] | (uint32_t)block[4 * i + 1] << 8 | (uint32_t)block[4 * i + 2] << 16 |
               (uint32_t)block[4 * i + 3] << 24;
    uint32_t a = state[0], b = state[1], c = state[2], d = state[3];
    for (int i = 0; i < 64; ++i) {
        uint32_t f;
        int g;
        if (i < 16) {
            f = (b & c) | (~b & d);
            g = i;
        } else if (i < 32) {
            f = (d & b) | (~d & c);
            /* g picks which message word this step mixes in; in this round it steps by 5 mod 16,
               so i = 16 gives 1 and i = 17 gives 6. */
            g = (5 * i + 1) & 15;
        } else if (i < 48) {
            f = b ^ c ^ d;
            g = (3 * i + 5) & 15;
        } else {
            f = c ^ (b | ~d);
            g = (7 * i) & 15;
        }
        const uint32_t shift = md5_r[(i >> 4) * 4 + (i & 3)];
        const uint32_t sum = a + f + md5_k[i] + m[g];
        /* The four working values rotate each step; only b takes the new rotated sum, added to the
           old b. */
        a = d;
        d = c;
        c = b;
        b = b + ((sum << shift) | (sum >> (32 - shift)));
    }
    /* Adding the result to the previous state chains the blocks, so the digest depends on every
       block before this one. */
    state[0] += a;
    state[1] += b;
    state[2] += c;
    state[3] += d;
}

void md5_begin(struct md5_context* context) {
    context->words[0] = 0x67452301u;
    context->words[1] = 0xefcdab89u;
    context->words[2] = 0x98badcfeu;
    context->words[3] = 0x10325476u;
    context->words[4] = 0;
    context->words[5] = 0;
}

void md5_add(struct md5_context* context, const uint8_t* bytes, uint32_t length) {
    /* used is the pending block's fill level, taken from the byte count before this call; 70 bytes
       added earlier give 6. */
    uint32_t used = context->words[4] & 63;
    context->words[4] += length;
    /* The low count wrapped past 2^32, so the carry goes into the high word and the total stays a
       64-bit byte count. */
    if (context->words[4] < length)
        context->words[5]++;
    while (length--) {
        md5_block(context)[used++] = *bytes++;
        if (used == 64) {
            md5_round(context->words, md5_block(context));
            used = 0;
        }
    }
}

void md5_finish(struct md5_context* context, uint8_t digest[16]) {
    /* The bit length is read before padding changes the count: low is bytes times 8, and high is
       the high word times 8 plus the three bits shifted out of low. */
    const uint32_t low = context->words[4] << 3;
    const uint32_t high = context->words[5] << 3 | context->words[4] >> 29;
    static const uint8_t pad = 0x80;
    static const uint8_t zero = 0;
    md5_add(context, &pad, 1);
    /* Zeros until the count is 56 mod 64, leaving eight bytes for the length; after 60 bytes and
       the pad (61), 59 zeros reach 120. */
    while ((context->words[4] & 63) != 56)
        md5_add(context, &zero, 1);
    uint8_t bits[8];
    for (int i = 0; i < 4; ++i) {
        bits[i] = (uint8_t)(low >> (8 * i));
        bits[4 + i] = (uint8_t)(high >> (8 * i));
    }
    md5_add(context, bits, 8);
    /* The digest is the four state words in little-endian order; the context has been padded and
       needs md5_begin before reuse. */
    for (int i = 0; i < 16; ++i)
        digest[i] = (uint8_t)(context->words[i / 4] >> (8 * (i % 4)));
}
