/*
 * Builds every answer as one SLIP frame written in pieces: the eight-byte header, the result and
 * the two status bytes are each escaped straight to the console, so no buffer ever holds the whole
 * answer.
 */
#include "stub/common/reply.h"

#include "stub/common/slip.h"
#include "stub/stub_protocol.h"

static void send_answer(uint8_t op, uint32_t value, const uint8_t* result, uint32_t length,
                        uint8_t status, uint8_t extra) {
    /* Counts the result plus the two status bytes; the header carries it as 16 bits,
       little-endian. */
    const uint32_t data_length = length + 2;
    const uint8_t header[8] = {1,
                               op,
                               (uint8_t)data_length,
                               (uint8_t)(data_length >> 8),
                               (uint8_t)value,
                               (uint8_t)(value >> 8),
                               (uint8_t)(value >> 16),
                               (uint8_t)(value >> 24)};
    const uint8_t status_bytes[2] = {status, extra};
    slip_frame_begin();
    slip_frame_bytes(header, sizeof header);
    slip_frame_bytes(result, length);
    slip_frame_bytes(status_bytes, sizeof status_bytes);
    slip_frame_end();
}

void reply_send(uint8_t op, uint32_t value, const uint8_t* result, uint32_t length,
                uint8_t status) {
    send_answer(op, value, result, length, status, 0);
}

/* Opcode and value are zero because the oversized frame's own header was never kept; the second
   status byte carries the mark. */
void reply_send_oversize(void) {
    send_answer(0, 0, 0, 0, STUB_ERR_BAD_DATA_LEN, STUB_OVERSIZE_MARK);
}
