/* Our own inflater for FLASH_DEFL_DATA's zlib streams (RFC 1950 around RFC
 * 1951), for chips whose ROM has none we can call. It stops wherever the
 * input or the output runs out and carries on from there on the next call.
 *
 * Huffman codes are decoded the canonical way, a bit at a time, from the
 * number of codes of each length and the symbols sorted by code: about 1 KiB
 * of tables in all, where lookup tables would take several. Input bytes are
 * taken only when a bit is needed, so at every block boundary fewer than 8
 * bits are held and a stored block or the checksum starts on the next byte.
 * No division anywhere: the lx106 has no divide instruction. memcpy and
 * memset come from common/freestanding.c on the chips. */
#include "stub/common/inflate.h"

#define MAX_CODE_BITS 15u
#define LITERAL_SYMBOLS 288u /* the fixed code's; a dynamic block has at most 286 */
#define DISTANCE_SYMBOLS 30u
#define CODE_LENGTH_SYMBOLS 19u
#define END_OF_BLOCK 256u
#define WINDOW_MASK (INFLATE_WINDOW_SIZE - 1u)

#define ADLER_MODULUS 65521u
/* The most bytes whose sums stay below 2^32 before they are reduced. */
#define ADLER_RUN 5552u

enum mode {
    MODE_HEADER,
    MODE_BLOCK_HEADER,
    MODE_STORED_LENGTHS,
    MODE_STORED_COPY,
    MODE_TABLE_SIZES,
    MODE_CODE_LENGTH_LENGTHS,
    MODE_CODE_LENGTHS,
    MODE_SYMBOL,
    MODE_LENGTH_EXTRA,
    MODE_DISTANCE_SYMBOL,
    MODE_DISTANCE_EXTRA,
    MODE_COPY,
    MODE_CHECKSUM,
    MODE_DONE,
    MODE_FAILED,
};

#define NO_SYMBOL 0xFFFFu
#define DECODE_NEEDS_INPUT -1
#define DECODE_BAD_CODE -2

static const uint16_t length_base[29] = {3,  4,  5,  6,   7,   8,   9,   10,  11, 13,
                                         15, 17, 19, 23,  27,  31,  35,  43,  51, 59,
                                         67, 83, 99, 115, 131, 163, 195, 227, 258};
static const uint8_t length_extra[29] = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2,
                                         2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 0};
static const uint16_t distance_base[DISTANCE_SYMBOLS] = {
    1,   2,   3,   4,   5,   7,    9,    13,   17,   25,   33,   49,   65,    97,    129,
    193, 257, 385, 513, 769, 1025, 1537, 2049, 3073, 4097, 6145, 8193, 12289, 16385, 24577};
static const uint8_t distance_extra[DISTANCE_SYMBOLS] = {0, 0, 0,  0,  1,  1,  2,  2,  3,  3,
                                                         4, 4, 5,  5,  6,  6,  7,  7,  8,  8,
                                                         9, 9, 10, 10, 11, 11, 12, 12, 13, 13};
static const uint8_t code_length_order[CODE_LENGTH_SYMBOLS] = {16, 17, 18, 0, 8,  7, 9,  6, 10, 5,
                                                               11, 4,  12, 3, 13, 2, 14, 1, 15};

static struct {
    uint8_t mode;
    uint8_t last_block;
    uint32_t bits; /* taken from the input, not yet used; lowest first */
    uint32_t bit_count;
    uint32_t length;   /* of a stored block or a copy, still to go */
    uint32_t distance; /* of the copy */
    uint32_t symbol;   /* decoded, waiting for its extra bits (or NO_SYMBOL) */
    uint32_t history;  /* bytes made so far, up to the window: how far back a copy may reach */
    uint32_t adler_sum, adler_sum_of_sums;
    uint32_t trailer;
    uint32_t trailer_bytes;
    uint16_t literal_count, distance_count, code_length_count, lengths_read;
    uint8_t lengths[286 + DISTANCE_SYMBOLS];
    /* The code of lengths and literals (and first the code of code lengths). */
    uint16_t literal_counts[MAX_CODE_BITS + 1];
    uint16_t literal_symbols[LITERAL_SYMBOLS];
    uint16_t distance_counts[MAX_CODE_BITS + 1];
    uint16_t distance_symbols[DISTANCE_SYMBOLS];
} state;

/* This call's input and output. */
static struct {
    const uint8_t* input;
    uint32_t input_left;
    uint8_t* window;
    uint32_t start;    /* in the window, where this call's output starts */
    uint32_t position; /* where the next byte goes */
    uint32_t output_left;
    uint32_t checked_from; /* where the bytes not yet in the checksum start */
} io;

static int pull_byte(void) {
    if (io.input_left == 0)
        return 0;
    state.bits |= (uint32_t)*io.input++ << state.bit_count;
    state.bit_count += 8;
    io.input_left--;
    return 1;
}

/* At most 32 bits, so no more than 24 may be held when asked. */
static int need_bits(uint32_t count) {
    while (state.bit_count < count) {
        if (!pull_byte())
            return 0;
    }
    return 1;
}

/* At most 16 bits. */
static uint32_t take_bits(uint32_t count) {
    const uint32_t value = state.bits & ((1u << count) - 1u);
    state.bits >>= count;
    state.bit_count -= count;
    return value;
}

/* Returns the next symbol of the code, DECODE_NEEDS_INPUT (no bits used) or
 * DECODE_BAD_CODE. Codes are sent first bit first. */
static int decode(const uint16_t* counts, const uint16_t* symbols) {
    uint32_t code = 0;  /* the bits read so far */
    uint32_t first = 0; /* the first code of the current length */
    uint32_t index = 0; /* of that code's symbol */
    for (uint32_t length = 1; length <= MAX_CODE_BITS; ++length) {
        if (state.bit_count < length && !pull_byte())
            return DECODE_NEEDS_INPUT;
        code |= (state.bits >> (length - 1u)) & 1u;
        const uint32_t count = counts[length];
        if (code - first < count) {
            take_bits(length);
            return symbols[index + code - first];
        }
        index += count;
        first = (first + count) << 1;
        code <<= 1;
    }
    return DECODE_BAD_CODE;
}

/* Builds the code of `count` symbols with these lengths (0: unused).
 * Returns 0 for a complete code, more if codes are left unused, less if the
 * lengths ask for more codes than there are. */
static int build_code(uint16_t* counts, uint16_t* symbols, const uint8_t* lengths, uint32_t count) {
    uint16_t next[MAX_CODE_BITS + 1];
    __builtin_memset(counts, 0, (MAX_CODE_BITS + 1) * sizeof counts[0]);
    for (uint32_t symbol = 0; symbol < count; ++symbol)
        counts[lengths[symbol]]++;
    int left = 1;
    for (uint32_t length = 1; length <= MAX_CODE_BITS; ++length) {
        left = (left << 1) - counts[length];
        if (left < 0)
            return left;
    }
    next[1] = 0;
    for (uint32_t length = 1; length < MAX_CODE_BITS; ++length)
        next[length + 1] = (uint16_t)(next[length] + counts[length]);
    for (uint32_t symbol = 0; symbol < count; ++symbol) {
        if (lengths[symbol])
            symbols[next[lengths[symbol]]++] = (uint16_t)symbol;
    }
    return left;
}

/* As zlib takes them: a complete code, or one single code of one bit; and
 * no code at all for distances, as long as none is used. */
static int code_acceptable(int left, const uint16_t* counts, uint32_t count, int may_be_empty) {
    if (left == 0)
        return 1;
    if (left < 0)
        return 0;
    const uint32_t used = count - counts[0];
    return (used == 1 && counts[1] == 1) || (used == 0 && may_be_empty);
}

static void build_fixed_codes(void) {
    uint32_t symbol = 0;
    for (; symbol < 144; ++symbol)
        state.lengths[symbol] = 8;
    for (; symbol < 256; ++symbol)
        state.lengths[symbol] = 9;
    for (; symbol < 280; ++symbol)
        state.lengths[symbol] = 7;
    for (; symbol < LITERAL_SYMBOLS; ++symbol)
        state.lengths[symbol] = 8;
    build_code(state.literal_counts, state.literal_symbols, state.lengths, LITERAL_SYMBOLS);
    for (symbol = 0; symbol < DISTANCE_SYMBOLS; ++symbol)
        state.lengths[symbol] = 5;
    build_code(state.distance_counts, state.distance_symbols, state.lengths, DISTANCE_SYMBOLS);
}

/* x modulo 65521 without dividing: 2^16 is 15 more than the modulus. */
static uint32_t adler_reduce(uint32_t x) {
    x = (x & 0xFFFFu) + (x >> 16) * 15u;
    x = (x & 0xFFFFu) + (x >> 16) * 15u;
    return x >= ADLER_MODULUS ? x - ADLER_MODULUS : x;
}

/* Adds the bytes made since the last time to the Adler-32. */
static void add_to_checksum(void) {
    const uint8_t* bytes = io.window + io.checked_from;
    uint32_t length = io.position - io.checked_from;
    io.checked_from = io.position;
    uint32_t sum = state.adler_sum;
    uint32_t sum_of_sums = state.adler_sum_of_sums;
    while (length) {
        uint32_t run = length < ADLER_RUN ? length : ADLER_RUN;
        length -= run;
        /* Four bytes a turn: the loop's own cost is a third of the work. */
        for (; run >= 4; run -= 4, bytes += 4) {
            sum += bytes[0];
            sum_of_sums += sum;
            sum += bytes[1];
            sum_of_sums += sum;
            sum += bytes[2];
            sum_of_sums += sum;
            sum += bytes[3];
            sum_of_sums += sum;
        }
        while (run--) {
            sum += *bytes++;
            sum_of_sums += sum;
        }
        sum = adler_reduce(sum);
        sum_of_sums = adler_reduce(sum_of_sums);
    }
    state.adler_sum = sum;
    state.adler_sum_of_sums = sum_of_sums;
}

/* A zlib header: deflate, a window of at most 32 KiB, no preset dictionary,
 * and the two bytes a multiple of 31 (as 32 is 1 modulo 31, the sum of the
 * 5-bit digits is, too). */
static int header_acceptable(uint32_t method, uint32_t flags) {
    if ((method & 0x0Fu) != 8 || (method >> 4) > 7 || (flags & 0x20u))
        return 0;
    uint32_t digits = (method << 8) | flags;
    while (digits > 31)
        digits = (digits & 31u) + (digits >> 5);
    return digits == 0 || digits == 31;
}

/* Reads the dynamic block's code lengths (with their repeats). Returns 0
 * when it needs input, -1 on a bad stream, 1 when all are read. */
static int read_code_lengths(void) {
    const uint32_t total = (uint32_t)state.literal_count + state.distance_count;
    while (state.lengths_read < total) {
        if (state.symbol == NO_SYMBOL) {
            const int symbol = decode(state.literal_counts, state.literal_symbols);
            if (symbol == DECODE_NEEDS_INPUT)
                return 0;
            if (symbol < 0)
                return -1;
            if (symbol < 16) {
                state.lengths[state.lengths_read++] = (uint8_t)symbol;
                continue;
            }
            state.symbol = (uint32_t)symbol;
        }
        /* 16: the last length 3-6 times, 17: 3-10 zeros, 18: 11-138 zeros. */
        const uint32_t extra_bits = state.symbol == 16 ? 2 : state.symbol == 17 ? 3 : 7;
        if (!need_bits(extra_bits))
            return 0;
        uint32_t repeat = take_bits(extra_bits) + (state.symbol == 18 ? 11 : 3);
        uint8_t length = 0;
        if (state.symbol == 16) {
            if (state.lengths_read == 0)
                return -1;
            length = state.lengths[state.lengths_read - 1];
        }
        state.symbol = NO_SYMBOL;
        if (repeat > total - state.lengths_read)
            return -1;
        while (repeat--)
            state.lengths[state.lengths_read++] = length;
    }
    return 1;
}

static int build_dynamic_codes(void) {
    if (state.lengths[END_OF_BLOCK] == 0)
        return 0;
    int left =
        build_code(state.literal_counts, state.literal_symbols, state.lengths, state.literal_count);
    if (!code_acceptable(left, state.literal_counts, state.literal_count, 0))
        return 0;
    left = build_code(state.distance_counts, state.distance_symbols,
                      state.lengths + state.literal_count, state.distance_count);
    return code_acceptable(left, state.distance_counts, state.distance_count, 1);
}

/* Copies the back-reference, as far as the output allows. The window wraps,
 * so its end is followed by its start. */
static void copy_match(void) {
    uint32_t count = state.length < io.output_left ? state.length : io.output_left;
    uint32_t from = (io.position - state.distance) & WINDOW_MASK;
    uint8_t* window = io.window;
    uint32_t to = io.position;
    state.length -= count;
    io.output_left -= count;
    io.position += count;
    /* In runs that do not wrap around the window: no mask per byte. Byte by
     * byte and forwards, as a copy may overlap what it makes. */
    while (count) {
        uint32_t run = INFLATE_WINDOW_SIZE - from;
        if (run > count)
            run = count;
        count -= run;
        const uint8_t* source = window + from;
        uint8_t* target = window + to;
        to += run;
        from = (from + run) & WINDOW_MASK;
        while (run--)
            *target++ = *source++;
    }
}

void inflate_start(void) {
    __builtin_memset(&state, 0, sizeof state);
    state.mode = MODE_HEADER;
    state.symbol = NO_SYMBOL;
    state.adler_sum = 1;
}

/* Runs until the input or the output runs out, the stream ends or fails;
 * returns the result to report. */
static enum inflate_result run(void) {
    for (;;) {
        switch (state.mode) {
            case MODE_HEADER: {
                if (!need_bits(16))
                    return INFLATE_NEEDS_INPUT;
                const uint32_t method = take_bits(8);
                const uint32_t flags = take_bits(8);
                if (!header_acceptable(method, flags))
                    return INFLATE_FAILED;
                state.mode = MODE_BLOCK_HEADER;
                break;
            }
            case MODE_BLOCK_HEADER: {
                if (!need_bits(3))
                    return INFLATE_NEEDS_INPUT;
                state.last_block = (uint8_t)take_bits(1);
                const uint32_t type = take_bits(2);
                if (type == 0) {
                    take_bits(state.bit_count & 7u);
                    state.mode = MODE_STORED_LENGTHS;
                } else if (type == 1) {
                    build_fixed_codes();
                    state.mode = MODE_SYMBOL;
                } else if (type == 2) {
                    state.mode = MODE_TABLE_SIZES;
                } else {
                    return INFLATE_FAILED;
                }
                break;
            }
            case MODE_STORED_LENGTHS: {
                if (!need_bits(32))
                    return INFLATE_NEEDS_INPUT;
                state.length = state.bits & 0xFFFFu;
                if ((state.bits >> 16) != (state.length ^ 0xFFFFu))
                    return INFLATE_FAILED;
                state.bits = 0;
                state.bit_count = 0;
                state.mode = MODE_STORED_COPY;
                break;
            }
            case MODE_STORED_COPY: {
                uint32_t count = state.length;
                if (count > io.input_left)
                    count = io.input_left;
                if (count > io.output_left)
                    count = io.output_left;
                __builtin_memcpy(io.window + io.position, io.input, count);
                io.input += count;
                io.input_left -= count;
                io.position += count;
                io.output_left -= count;
                state.length -= count;
                if (state.length) {
                    return io.output_left ? INFLATE_NEEDS_INPUT : INFLATE_HAS_OUTPUT;
                }
                state.mode = state.last_block ? MODE_CHECKSUM : MODE_BLOCK_HEADER;
                break;
            }
            case MODE_TABLE_SIZES:
                if (!need_bits(14))
                    return INFLATE_NEEDS_INPUT;
                state.literal_count = (uint16_t)(take_bits(5) + 257);
                state.distance_count = (uint16_t)(take_bits(5) + 1);
                state.code_length_count = (uint16_t)(take_bits(4) + 4);
                if (state.literal_count > 286 || state.distance_count > DISTANCE_SYMBOLS)
                    return INFLATE_FAILED;
                __builtin_memset(state.lengths, 0, CODE_LENGTH_SYMBOLS);
                state.lengths_read = 0;
                state.mode = MODE_CODE_LENGTH_LENGTHS;
                break;
            case MODE_CODE_LENGTH_LENGTHS:
                while (state.lengths_read < state.code_length_count) {
                    if (!need_bits(3))
                        return INFLATE_NEEDS_INPUT;
                    state.lengths[code_length_order[state.lengths_read++]] = (uint8_t)take_bits(3);
                }
                if (build_code(state.literal_counts, state.literal_symbols, state.lengths,
                               CODE_LENGTH_SYMBOLS) != 0)
                    return INFLATE_FAILED;
                state.lengths_read = 0;
                state.symbol = NO_SYMBOL;
                state.mode = MODE_CODE_LENGTHS;
                break;
            case MODE_CODE_LENGTHS: {
                const int read = read_code_lengths();
                if (read == 0)
                    return INFLATE_NEEDS_INPUT;
                if (read < 0 || !build_dynamic_codes())
                    return INFLATE_FAILED;
                state.mode = MODE_SYMBOL;
                break;
            }
            case MODE_SYMBOL: {
                if (io.output_left == 0)
                    return INFLATE_HAS_OUTPUT;
                const int symbol = decode(state.literal_counts, state.literal_symbols);
                if (symbol == DECODE_NEEDS_INPUT)
                    return INFLATE_NEEDS_INPUT;
                if (symbol < 0)
                    return INFLATE_FAILED;
                if (symbol < (int)END_OF_BLOCK) {
                    io.window[io.position++] = (uint8_t)symbol;
                    io.output_left--;
                } else if (symbol == (int)END_OF_BLOCK) {
                    state.mode = state.last_block ? MODE_CHECKSUM : MODE_BLOCK_HEADER;
                } else if ((uint32_t)symbol - END_OF_BLOCK - 1u < 29u) {
                    state.symbol = (uint32_t)symbol - END_OF_BLOCK - 1u;
                    state.mode = MODE_LENGTH_EXTRA;
                } else {
                    return INFLATE_FAILED; /* 286 and 287 */
                }
                break;
            }
            case MODE_LENGTH_EXTRA: {
                const uint32_t extra = length_extra[state.symbol];
                if (!need_bits(extra))
                    return INFLATE_NEEDS_INPUT;
                state.length = length_base[state.symbol] + take_bits(extra);
                state.mode = MODE_DISTANCE_SYMBOL;
                break;
            }
            case MODE_DISTANCE_SYMBOL: {
                const int symbol = decode(state.distance_counts, state.distance_symbols);
                if (symbol == DECODE_NEEDS_INPUT)
                    return INFLATE_NEEDS_INPUT;
                if (symbol < 0)
                    return INFLATE_FAILED;
                state.symbol = (uint32_t)symbol;
                state.mode = MODE_DISTANCE_EXTRA;
                break;
            }
            case MODE_DISTANCE_EXTRA: {
                const uint32_t extra = distance_extra[state.symbol];
                if (!need_bits(extra))
                    return INFLATE_NEEDS_INPUT;
                state.distance = distance_base[state.symbol] + take_bits(extra);
                const uint32_t made = state.history + (io.position - io.start);
                if (state.distance > made)
                    return INFLATE_FAILED;
                state.symbol = NO_SYMBOL;
                state.mode = MODE_COPY;
                break;
            }
            case MODE_COPY:
                if (io.output_left == 0)
                    return INFLATE_HAS_OUTPUT;
                copy_match();
                if (state.length == 0)
                    state.mode = MODE_SYMBOL;
                break;
            case MODE_CHECKSUM:
                /* Whole bytes from here: drop what is left of the last one. */
                take_bits(state.bit_count & 7u);
                while (state.trailer_bytes < 4) {
                    if (!need_bits(8))
                        return INFLATE_NEEDS_INPUT;
                    state.trailer = (state.trailer << 8) | take_bits(8);
                    state.trailer_bytes++;
                }
                add_to_checksum();
                if (state.trailer != (state.adler_sum_of_sums << 16 | state.adler_sum))
                    return INFLATE_FAILED;
                state.mode = MODE_DONE;
                break;
            case MODE_DONE:
                return INFLATE_DONE;
            default:
                return INFLATE_FAILED;
        }
    }
}

enum inflate_result inflate_step(const uint8_t* input, uint32_t* input_size, uint8_t* window,
                                 uint32_t offset, uint32_t* output_size) {
    io.input = input;
    io.input_left = *input_size;
    io.window = window;
    io.start = offset;
    io.position = offset;
    io.checked_from = offset;
    io.output_left = *output_size;
    if (offset > INFLATE_WINDOW_SIZE)
        io.output_left = 0;
    else if (io.output_left > INFLATE_WINDOW_SIZE - offset)
        io.output_left = INFLATE_WINDOW_SIZE - offset;

    const enum inflate_result result = state.mode == MODE_FAILED ? INFLATE_FAILED : run();
    if (result == INFLATE_FAILED)
        state.mode = MODE_FAILED;

    const uint32_t made = io.position - offset;
    add_to_checksum();
    state.history =
        state.history + made > INFLATE_WINDOW_SIZE ? INFLATE_WINDOW_SIZE : state.history + made;
    *input_size -= io.input_left;
    *output_size = made;
    return result;
}
