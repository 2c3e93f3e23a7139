/*
 * Reads and writes SLIP frames on the console. Reading pulls bytes through receive_byte and
 * unescapes them into the caller's buffer; writing escapes each byte directly to console_send.
 * slip_frame_end both closes the frame and calls console_frame_done, so an answer built from begin
 * and byte runs is only handed over after that call.
 */
#include "stub/common/slip.h"

#include "stub/common/hardware.h"
#include "stub/common/receive.h"

#define SLIP_END 0xC0u
#define SLIP_ESCAPE 0xDBu
#define SLIP_ESCAPED_END 0xDCu
#define SLIP_ESCAPED_ESCAPE 0xDDu

int32_t slip_read_frame(uint8_t* buffer, uint32_t capacity) {
    /* Drops everything up to the first delimiter, so bytes left over from a frame whose start was
       lost are not read as a frame. */
    while (receive_byte() != SLIP_END) {
    }
    uint32_t length = 0;
    int overflow = 0;
    for (;;) {
        uint8_t byte = receive_byte();
        if (byte == SLIP_END) {
            if (length == 0 && !overflow)
                continue; /* back-to-back delimiters */
            break;
        }
        if (byte == SLIP_ESCAPE) {
            /* An escape followed by any other byte yields that byte unchanged. */
            byte = receive_byte();
            byte = byte == SLIP_ESCAPED_END      ? SLIP_END
                   : byte == SLIP_ESCAPED_ESCAPE ? SLIP_ESCAPE
                                                 : byte;
        }
        /* Past capacity, bytes are still consumed, so the next read starts at a frame boundary. */
        if (length < capacity)
            buffer[length++] = byte;
        else
            overflow = 1;
    }
    return overflow ? -1 : (int32_t)length;
}

void slip_frame_begin(void) {
    console_send(SLIP_END);
}

void slip_frame_bytes(const uint8_t* bytes, uint32_t length) {
    while (length--) {
        const uint8_t byte = *bytes++;
        if (byte == SLIP_END) {
            console_send(SLIP_ESCAPE);
            console_send(SLIP_ESCAPED_END);
        } else if (byte == SLIP_ESCAPE) {
            console_send(SLIP_ESCAPE);
            console_send(SLIP_ESCAPED_ESCAPE);
        } else {
            console_send(byte);
        }
    }
}

void slip_frame_end(void) {
    console_send(SLIP_END);
    console_frame_done();
}

void slip_send_frame(const uint8_t* bytes, uint32_t length) {
    slip_frame_begin();
    slip_frame_bytes(bytes, length);
    slip_frame_end();
}
