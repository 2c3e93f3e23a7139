/*
 * Reads flash back for the host. flash_md5 hashes a range through the caller's buffer. flash_send
 * streams the range as SLIP frames under a sliding window and hashes the bytes as it sends them.
 * Within each frame it reads and sends 64-byte pieces, and when the window is full it waits for
 * 4-byte acknowledgement frames.
 */
#include "stub/common/flash_reading.h"

#include "stub/common/hardware.h"
#include "stub/common/md5.h"
#include "stub/common/slip.h"
#include "stub/common/words.h"

/* Read and send in small pieces: the console keeps sending while the next
 * piece comes from flash. */
#define SEND_PIECE 64u

void flash_md5(uint32_t address, uint32_t length, uint8_t digest[16], uint8_t* buffer,
               uint32_t buffer_size) {
    struct md5_context context;
    md5_begin(&context);
    while (length) {
        /* A zero length skips the loop and gives the digest of no bytes. */
        const uint32_t chunk = length < buffer_size ? length : buffer_size;
        flash_read(address, buffer, chunk);
        md5_add(&context, buffer, chunk);
        address += chunk;
        length -= chunk;
    }
    md5_finish(&context, digest);
}

void flash_send(uint32_t address, uint32_t length, uint32_t frame_size, uint32_t window,
                uint8_t* buffer, uint32_t buffer_size) {
    struct md5_context context;
    md5_begin(&context);
    uint32_t sent = 0;
    uint32_t acknowledged = 0;
    while (acknowledged < length) {
        /* For example, with frame_size 4096 and window 2, once 8192 bytes are sent and none
           acknowledged, 8192/4096 = 2 is not below 2, so it waits for an acknowledgement. */
        if (sent < length && (sent - acknowledged) / frame_size < window) {
            const uint32_t frame = length - sent < frame_size ? length - sent : frame_size;
            slip_frame_begin();
            for (uint32_t done = 0; done < frame; done += SEND_PIECE) {
                const uint32_t piece = frame - done < SEND_PIECE ? frame - done : SEND_PIECE;
                flash_read(address + sent + done, buffer, piece);
                slip_frame_bytes(buffer, piece);
                md5_add(&context, buffer, piece);
            }
            slip_frame_end();
            sent += frame;
            continue;
        }
        /* Frames of any other length are ignored; the acknowledged count replaces the old one
           rather than adding to it. */
        if (slip_read_frame(buffer, buffer_size) == 4)
            acknowledged = word_at(buffer);
    }
    uint8_t digest[16];
    md5_finish(&context, digest);
    slip_send_frame(digest, sizeof digest);
}
