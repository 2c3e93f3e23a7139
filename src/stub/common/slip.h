/* SLIP framing on the console: 0xC0 ends and starts a frame, 0xDB escapes
 * 0xC0 (as DB DC) and itself (as DB DD). */
#pragma once

#include <stdint.h>

/* Reads the next frame into `buffer`. Returns its length, or -1 when it did
 * not fit (the rest of the frame is read and dropped). Bytes before the
 * first delimiter and empty frames are skipped. */
int32_t slip_read_frame(uint8_t* buffer, uint32_t capacity);

/* A frame sent in pieces: begin, any number of byte runs, end. */
void slip_frame_begin(void);
void slip_frame_bytes(const uint8_t* bytes, uint32_t length);
void slip_frame_end(void);

/* A whole frame of raw bytes (the greeting, READ_FLASH's digest). */
void slip_send_frame(const uint8_t* bytes, uint32_t length);
