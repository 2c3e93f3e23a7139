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

void md5_begin(struct md5_context* context) {
    context->words[0] = 0;
}

void md5_add(struct md5_context* context, const uint8_t* bytes, uint32_t length) {
    (void)context;
    (void)bytes;
    (void)length;
}

void md5_finish(struct md5_context* context, uint8_t digest[16]) {
    (void)context;
    for (int i = 0; i < 16; ++i)
        digest[i] = 0;
}
