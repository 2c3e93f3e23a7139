/* Answers to the host's requests: the ROM loader's response header
 * (direction 1, opcode, data length, value), the result, two status bytes. */
#pragma once

#include <stdint.h>

/* `status` is an enum stub_status. */
void reply_send(uint8_t op, uint32_t value, const uint8_t* result, uint32_t length, uint8_t status);
/* For a frame too long to read (stub_protocol.h). */
void reply_send_oversize(void);
