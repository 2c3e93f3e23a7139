/* The ROM's MD5: MD5Init/Update/Final, or mbedtls_md5_* on the C2. Both
 * keep an 88-byte context. */
#include "stub/common/md5.h"
#include "stub/riscv/chip_constants.h"
#include "stub/riscv/rom.h"

/* Each of the three functions chooses on its own between the ROM's MD5Init family and the
   mbedtls_md5 family, by whether chip_constants.h defines that ROM address, and passes the context
   through unchanged. */
void md5_begin(struct md5_context* context) {
#if defined(ROM_MD5_INIT)
    ROM_CALL(void (*)(struct md5_context*), ROM_MD5_INIT)(context);
#else
    ROM_CALL(void (*)(struct md5_context*), ROM_MBEDTLS_MD5_STARTS)(context);
#endif
}

void md5_add(struct md5_context* context, const uint8_t* bytes, uint32_t length) {
#if defined(ROM_MD5_UPDATE)
    ROM_CALL(void (*)(struct md5_context*, const uint8_t*, uint32_t), ROM_MD5_UPDATE)
    (context, bytes, length);
#else
    ROM_CALL(void (*)(struct md5_context*, const uint8_t*, uint32_t), ROM_MBEDTLS_MD5_UPDATE)
    (context, bytes, length);
#endif
}

void md5_finish(struct md5_context* context, uint8_t digest[16]) {
#if defined(ROM_MD5_FINAL)
    /* MD5Final takes the digest first and the context second; mbedtls_md5_finish takes them the
       other way round. */
    ROM_CALL(void (*)(uint8_t*, struct md5_context*), ROM_MD5_FINAL)(digest, context);
#else
    ROM_CALL(void (*)(struct md5_context*, uint8_t*), ROM_MBEDTLS_MD5_FINISH)(context, digest);
#endif
}
