/* The RAM flasher for the RISC-V chips: uploaded by the host through the
 * ROM's MEM_* commands, it speaks the stub protocol over UART0 or the
 * USB-Serial/JTAG port. Nothing here uses interrupts: every wait (flash busy,
 * transmit FIFO full) drains the receive FIFO into a ring buffer, so the
 * host may send the next block while the previous one is being written. */
#include <stddef.h>
#include <stdint.h>

#include "stub/chip_constants.h"
#include "stub/stub_protocol.h"

/* ---- parameters the host sets in the data image before uploading ---- */

__attribute__((section(".data.params"), used)) volatile struct stub_params stub_params = {
    STUB_CONSOLE_UART0};

/* ---- protocol constants ---- */

#define DATA_HEADER 16u
/* The ROM loader's request header: direction at 0, opcode at 1, 16-bit data length at 2, 32-bit
   checksum at 4 (as stub_main reads them). */
#define PACKET_HEADER 8u
/* The longest frame: request header, the 16-byte data header (flash_data uses its size and
   sequence words), then a whole block. */
#define MAX_PACKET (PACKET_HEADER + DATA_HEADER + STUB_BLOCK_SIZE)
#define SECTOR 0x1000u
#define BLOCK 0x10000u
#define SPI_CHUNK 64u
#define PAGE 256u
/* tinfl's output window; dict_offset wraps with & (DICT_SIZE - 1), so it must stay a power of two. */
#define DICT_SIZE 32768u
/* Ring indices wrap by masking with RING_SIZE - 1, so this must be a power of two; one slot always
   stays free, so head == tail means empty. */
#define RING_SIZE 0x10000u /* a whole block sent ahead, even fully escaped */
/* Bounds every range check until SPI_SET_PARAMS sets the real size. */
#define DEFAULT_FLASH_SIZE (16u << 20)

/* ---- small library the compiler may call ---- */

void* memcpy(void* dest, const void* src, size_t n) {
    /* Copies forward one byte at a time, so neither pointer needs any alignment. */
    uint8_t* d = dest;
    const uint8_t* s = src;
    while (n--)
        *d++ = *s++;
    return dest;
}

void* memset(void* dest, int value, size_t n) {
    uint8_t* d = dest;
    while (n--)
        *d++ = (uint8_t)value;
    return dest;
}

/* ---- registers and ROM functions ---- */

static inline uint32_t reg_read(uint32_t address) {
    return *(volatile uint32_t*)address;
}

static inline void reg_write(uint32_t address, uint32_t value) {
    *(volatile uint32_t*)address = value;
}

/* ROM_CALL turns a ROM address from chip_constants.h into a function pointer of the given type;
   each type must match what the ROM routine takes. */
typedef void (*rom_delay_us_fn)(uint32_t);
typedef void (*rom_attach_fn)(uint32_t, int);
typedef void (*rom_reset_fn)(void);
typedef int (*rom_tinfl_fn)(void*, const uint8_t*, size_t*, uint8_t*, uint8_t*, size_t*, uint32_t);
#define ROM_CALL(type, address) ((type)(uintptr_t)(address))

/* Flags and results of the ROM's tinfl (miniz): PARSE_ZLIB_HEADER makes it read the zlib header
   first, HAS_MORE_INPUT tells it input may continue in a later call. */
#define TINFL_FLAG_PARSE_ZLIB_HEADER 1u
#define TINFL_FLAG_HAS_MORE_INPUT 2u
#define TINFL_DONE 0
#define TINFL_NEEDS_MORE_INPUT 1
#define TINFL_HAS_MORE_OUTPUT 2
#define TINFL_DECOMPRESSOR_SIZE 10992u

/* ROM MD5: both families keep an 88-byte context. */
struct md5_context {
    uint32_t words[22];
};

/* Chips that define ROM_MD5_* use those ROM routines, the others the ROM's mbedTLS ones; both take
   the same context, but the two finish calls take their arguments in opposite order. */
static void md5_begin(struct md5_context* context) {
#if defined(ROM_MD5_INIT)
    ROM_CALL(void (*)(struct md5_context*), ROM_MD5_INIT)(context);
#else
    ROM_CALL(void (*)(struct md5_context*), ROM_MBEDTLS_MD5_STARTS)(context);
#endif
}

static void md5_add(struct md5_context* context, const uint8_t* bytes, uint32_t length) {
#if defined(ROM_MD5_UPDATE)
    ROM_CALL(void (*)(struct md5_context*, const uint8_t*, uint32_t), ROM_MD5_UPDATE)
    (context, bytes, length);
#else
    ROM_CALL(void (*)(struct md5_context*, const uint8_t*, uint32_t), ROM_MBEDTLS_MD5_UPDATE)
    (context, bytes, length);
#endif
}

static void md5_finish(struct md5_context* context, uint8_t digest[16]) {
#if defined(ROM_MD5_FINAL)
    ROM_CALL(void (*)(uint8_t*, struct md5_context*), ROM_MD5_FINAL)(digest, context);
#else
    ROM_CALL(void (*)(struct md5_context*, uint8_t*), ROM_MBEDTLS_MD5_FINISH)(context, digest);
#endif
}

/* ---- working memory ---- */

static uint8_t ring[RING_SIZE];
static volatile uint32_t ring_head; /* next byte to store */
static uint32_t ring_tail;          /* next byte to take */
/* Holds one unescaped frame; read_frame stores at most sizeof packet bytes and returns -1 for
   anything longer. */
static uint8_t packet[MAX_PACKET + 4] __attribute__((aligned(4)));
/* Back-references read earlier output from here, so it keeps its contents across FLASH_DEFL_DATA
   packets until the next begin. */
static uint8_t dictionary[DICT_SIZE] __attribute__((aligned(4)));
/* The ROM decompressor's state, with 32 bytes of room beyond TINFL_DECOMPRESSOR_SIZE; flash_begin
   zeroes its first word, which makes tinfl start a new stream. */
static uint32_t decompressor[TINFL_DECOMPRESSOR_SIZE / 4 + 8];
/* Flash read for MD5 and READ_FLASH: no packet is being kept meanwhile. */
#define io_buffer packet
#define IO_BUFFER_SIZE STUB_BLOCK_SIZE

/* One write from FLASH_BEGIN to FLASH_END, shared by flash_data, write_out, inflate_out and
   erase_ahead; it starts zeroed, that is inactive. */
static struct {
    int active;
    int compressed;
    uint32_t next_address; /* where the next byte lands */
    uint32_t end;          /* first address past the write */
    /* Starts at the offset rounded down to a sector and only grows by a sector or a block, so it
       is always sector-aligned. */
    uint32_t erased_to;    /* sectors below this are erased */
    uint32_t blocks_left;
    uint32_t block_size;
    /* The sequence number the next new block must carry; one less means the host resent the last
       block. */
    uint32_t next_sequence;
    /* Where the next inflated bytes land in dictionary, wrapped at DICT_SIZE. */
    uint32_t dict_offset;
    int inflate_done;
    uint8_t pending_error; /* from the previous block, reported on the next */
} write_state;

static uint32_t flash_size = DEFAULT_FLASH_SIZE;

/* ---- watchdogs ---- */

static void quiet_watchdogs(void) {
    reg_write(MWDT_WPROTECT, WDT_KEY);
    reg_write(MWDT_CONFIG0, reg_read(MWDT_CONFIG0) & ~((1u << 31) | (1u << 14)));
    reg_write(MWDT_CONFIG0, reg_read(MWDT_CONFIG0) | (1u << 22));
    reg_write(MWDT_WPROTECT, 0);

    reg_write(RWDT_WPROTECT, WDT_KEY);
    reg_write(RWDT_CONFIG0, 0);
    reg_write(RWDT_WPROTECT, 0);

    reg_write(SWD_WPROTECT, SWD_KEY);
    reg_write(SWD_CONF, reg_read(SWD_CONF) | SWD_AUTO_FEED);
    reg_write(SWD_WPROTECT, 0);
}

/* ---- the serial link ---- */

#if defined(USB_SERIAL_JTAG_BASE)
#define USB_EP1 (USB_SERIAL_JTAG_BASE + 0x00u)
#define USB_EP1_CONF (USB_SERIAL_JTAG_BASE + 0x04u)
#define USB_WR_DONE (1u << 0)
#define USB_IN_FREE (1u << 1)
#define USB_OUT_AVAIL (1u << 2)
#define USB_PACKET 64u
/* Bytes written into the current 64-byte IN packet, modulo 64; 0 right after any multiple of 64. */
static uint32_t usb_in_packet_fill;
#endif

/* The host picks the console by patching stub_params before upload; chips without a
   USB-Serial/JTAG base always use UART0. */
static int on_usb(void) {
#if defined(USB_SERIAL_JTAG_BASE)
    return stub_params.console == STUB_CONSOLE_USB_SERIAL_JTAG;
#else
    return 0;
#endif
}

/* Moves whatever the receive FIFO holds into the ring. Called from every
 * wait, so the FIFO never overflows while flash is busy. */
static void pump_rx(void) {
    /* Stops when the FIFO is empty or the ring has only its one free slot left, so with a full
       ring the rest waits in the FIFO; ring_head is stored once, at the end. */
    uint32_t head = ring_head;
#if defined(USB_SERIAL_JTAG_BASE)
    if (on_usb()) {
        while ((reg_read(USB_EP1_CONF) & USB_OUT_AVAIL) &&
               ((head + 1) & (RING_SIZE - 1)) != ring_tail) {
            ring[head] = (uint8_t)reg_read(USB_EP1);
            head = (head + 1) & (RING_SIZE - 1);
        }
        ring_head = head;
        return;
    }
#endif
    /* Reads at most the count the status showed; bytes arriving meanwhile wait for the next call. */
    uint32_t count = reg_read(UART0_BASE + UART_STATUS) & UART_RX_COUNT_MASK;
    while (count-- && ((head + 1) & (RING_SIZE - 1)) != ring_tail) {
        ring[head] = (uint8_t)reg_read(UART0_BASE + UART_FIFO);
        head = (head + 1) & (RING_SIZE - 1);
    }
    ring_head = head;
}

static void erase_ahead(void);

/* Blocks until the ring has a byte; when pumping brings nothing, the host is silent and the wait
   is used to start the next erase. */
static uint8_t read_byte(void) {
    while (ring_tail == ring_head) {
        pump_rx();
        if (ring_tail == ring_head)
            erase_ahead();
    }
    const uint8_t byte = ring[ring_tail];
    ring_tail = (ring_tail + 1) & (RING_SIZE - 1);
    return byte;
}

static void write_byte(uint8_t byte) {
#if defined(USB_SERIAL_JTAG_BASE)
    if (on_usb()) {
        while (!(reg_read(USB_EP1_CONF) & USB_IN_FREE))
            pump_rx();
        /* The fill wraps to 0 after each 64th byte; flush_output reads 0 as a frame that ended on
           a packet boundary. */
        reg_write(USB_EP1, byte);
        /* A full packet leaves by itself. */
        usb_in_packet_fill = (usb_in_packet_fill + 1) % USB_PACKET;
        return;
    }
#endif
    /* Waits while the transmit FIFO count (bits 16 up) is 120 or more, draining receive meanwhile
       so both directions keep moving. */
    while (((reg_read(UART0_BASE + UART_STATUS) >> 16) & UART_TX_COUNT_MASK) >= 120)
        pump_rx();
    reg_write(UART0_BASE + UART_FIFO, byte);
}

/* Hands a finished frame to the host. On USB a packet of exactly 64 bytes
 * looks unfinished, so it is followed by an empty one. */
static void flush_output(void) {
#if defined(USB_SERIAL_JTAG_BASE)
    if (on_usb()) {
        /* E.g. a 128-byte frame leaves the fill at 0 (128 % 64), so the second flush runs; 130
           bytes leave 2, and one WR_DONE sends the short last packet. */
        const int ends_on_boundary = usb_in_packet_fill == 0;
        reg_write(USB_EP1_CONF, USB_WR_DONE);
        if (ends_on_boundary) {
            while (!(reg_read(USB_EP1_CONF) & USB_IN_FREE))
                pump_rx();
            reg_write(USB_EP1_CONF, USB_WR_DONE);
        }
        usb_in_packet_fill = 0;
    }
#endif
}

/* Used before a baud change and before a reset, so the last reply has fully left UART0; returns at
   once on USB. */
static void wait_tx_idle(void) {
#if defined(USB_SERIAL_JTAG_BASE)
    if (on_usb())
        return;
#endif
    while ((reg_read(UART0_BASE + UART_STATUS) >> 16) & UART_TX_COUNT_MASK)
        pump_rx();
    /* The last byte is still in the shift register. */
    ROM_CALL(rom_delay_us_fn, ROM_DELAY_US)(200);
}

static void slip_byte(uint8_t byte) {
    if (byte == 0xC0) {
        write_byte(0xDB);
        write_byte(0xDC);
    } else if (byte == 0xDB) {
        write_byte(0xDB);
        write_byte(0xDD);
    } else {
        write_byte(byte);
    }
}

static void slip_bytes(const uint8_t* bytes, uint32_t length) {
    while (length--)
        slip_byte(*bytes++);
}

/* A frame with no response header: the greeting and READ_FLASH's data and digest. */
static void send_raw_frame(const uint8_t* bytes, uint32_t length) {
    write_byte(0xC0);
    slip_bytes(bytes, length);
    write_byte(0xC0);
    flush_output();
}

/* Same layout as reply.c's answers, with the second status byte always 0; value goes out
   little-endian and only the low 16 bits of the data length fit. */
static void send_reply(uint8_t op, uint32_t value, const uint8_t* result, uint32_t length,
                       uint8_t error) {
    const uint32_t data_length = length + 2;
    const uint8_t header[8] = {1,
                               op,
                               (uint8_t)data_length,
                               (uint8_t)(data_length >> 8),
                               (uint8_t)value,
                               (uint8_t)(value >> 8),
                               (uint8_t)(value >> 16),
                               (uint8_t)(value >> 24)};
    const uint8_t status[2] = {error, 0};
    write_byte(0xC0);
    slip_bytes(header, sizeof header);
    if (length)
        slip_bytes(result, length);
    slip_bytes(status, 2);
    write_byte(0xC0);
    flush_output();
}

/* Reads one SLIP frame into `packet`. Returns its length, or -1 when it did
 * not fit (the rest of the frame is skipped). */
static int32_t read_frame(void) {
    /* Same reading rules as slip_read_frame, into packet with sizeof packet as the capacity. */
    while (read_byte() != 0xC0) {
    }
    uint32_t length = 0;
    int overflow = 0;
    for (;;) {
        uint8_t byte = read_byte();
        if (byte == 0xC0) {
            if (length == 0 && !overflow)
                continue; /* back-to-back delimiters */
            break;
        }
        if (byte == 0xDB) {
            byte = read_byte();
            byte = byte == 0xDC ? 0xC0 : byte == 0xDD ? 0xDB : byte;
        }
        if (length < sizeof packet)
            packet[length++] = byte;
        else
            overflow = 1;
    }
    return overflow ? -1 : (int32_t)length;
}

/* Little-endian; bytes[3] is widened before its shift so bit 31 is never shifted into a signed
   int. */
static uint32_t get_word(const uint8_t* bytes) {
    return bytes[0] | (bytes[1] << 8) | (bytes[2] << 16) | ((uint32_t)bytes[3] << 24);
}

/* ---- SPI1 user commands ---- */

#define SPI_CMD (SPI1_BASE + 0x00u)
#define SPI_ADDR (SPI1_BASE + 0x04u)
#define SPI_CTRL (SPI1_BASE + 0x08u)
#define SPI_USER (SPI1_BASE + 0x18u)
#define SPI_USER1 (SPI1_BASE + 0x1Cu)
#define SPI_USER2 (SPI1_BASE + 0x20u)
#define SPI_MOSI_DLEN (SPI1_BASE + 0x24u)
#define SPI_MISO_DLEN (SPI1_BASE + 0x28u)
#define SPI_W0 (SPI1_BASE + 0x58u)

#define SPI_CMD_USR (1u << 18)
#define SPI_CMD_PE (1u << 17)
#define SPI_USR_COMMAND (1u << 31)
#define SPI_USR_ADDR (1u << 30)
#define SPI_USR_DUMMY (1u << 29)
#define SPI_USR_MISO (1u << 28)
#define SPI_USR_MOSI (1u << 27)
#define SPI_USR_PHASES (0x1Fu << 27)
#define SPI_USR_FWRITE_LINES (0xFu << 12)
/* Cleared in spi_command, so every command, address and data phase uses one line. */
#define SPI_CTRL_LINE_BITS \
    ((1u << 24) | (1u << 23) | (1u << 20) | (1u << 14) | (1u << 13) | (1u << 8) | (1u << 7))

/* Standard SPI NOR opcodes: read, write enable, read status, page program, 4 KiB sector erase, 64
   KiB block erase, chip erase. */
enum {
    SPI_READ_DATA = 0x03,
    SPI_WREN = 0x06,
    SPI_RDSR = 0x05,
    SPI_PP = 0x02,
    SPI_SE = 0x20,
    SPI_BE = 0xD8,
    SPI_CE = 0xC7
};

/* One single-line user command: `mosi` bytes out from W0.., then `miso`
 * bytes in to W0... Waits for the controller, not for the flash. */
static void spi_command(uint8_t command, int with_address, uint32_t address, uint32_t mosi,
                        uint32_t miso, int program_or_erase) {
    /* Waits for any earlier command before touching the user registers, and again after starting
       this one, so W0.. hold the answer when it returns. */
    while (reg_read(SPI_CMD) != 0) {
    }
    reg_write(SPI_CTRL, reg_read(SPI_CTRL) & ~SPI_CTRL_LINE_BITS);
    uint32_t user = reg_read(SPI_USER) & ~(SPI_USR_PHASES | SPI_USR_FWRITE_LINES);
    user |= SPI_USR_COMMAND;
    if (with_address)
        user |= SPI_USR_ADDR;
    if (mosi)
        user |= SPI_USR_MOSI;
    if (miso)
        user |= SPI_USR_MISO;
    reg_write(SPI_USER, user);
    reg_write(SPI_USER1, (reg_read(SPI_USER1) & 0x03FFFFFFu) | (23u << 26));
    reg_write(SPI_USER2, (7u << 28) | command);
    reg_write(SPI_ADDR, address & 0xFFFFFFu);
    /* Lengths are in bits minus one: 64 bytes give 511; 0 when that phase is off. */
    reg_write(SPI_MOSI_DLEN, mosi ? mosi * 8 - 1 : 0);
    reg_write(SPI_MISO_DLEN, miso ? miso * 8 - 1 : 0);
    reg_write(SPI_CMD, SPI_CMD_USR | (program_or_erase ? SPI_CMD_PE : 0));
    while (reg_read(SPI_CMD) != 0) {
    }
}

/* One byte of status lands in W0's low byte: bit 0 is write-in-progress, bit 1 the write-enable
   latch. */
static uint8_t flash_status(void) {
    spi_command(SPI_RDSR, 0, 0, 0, 1, 0);
    return (uint8_t)reg_read(SPI_W0);
}

/* Polls write-in-progress, keeping the receive FIFO drained meanwhile. */
static void flash_wait_idle(void) {
    while (flash_status() & 1)
        pump_rx();
}

static void flash_write_enable(void) {
    spi_command(SPI_WREN, 0, 0, 0, 0, 0);
}

/* If the latch is not set after write enable, nothing is sent and the SPI error is returned. Chip
   erase takes no address; unlike erase_ahead, this waits for the erase to finish. */
static int flash_erase(uint8_t command, uint32_t address) {
    flash_wait_idle();
    flash_write_enable();
    if (!(flash_status() & 2))
        return STUB_ERR_FAILED_SPI_OP;
    spi_command(command, command != SPI_CE, address, 0, 0, 1);
    flash_wait_idle();
    return STUB_OK;
}

/* Erases [from, to) with 64 KiB blocks where a whole aligned block fits. */
static int erase_range(uint32_t from, uint32_t to) {
    while (from < to) {
        int error;
        if (from % BLOCK == 0 && to - from >= BLOCK) {
            error = flash_erase(SPI_BE, from);
            from += BLOCK;
        } else {
            error = flash_erase(SPI_SE, from);
            from += SECTOR;
        }
        if (error)
            return error;
    }
    return STUB_OK;
}

/* Up to four bytes as the little-endian word the W registers take. */
static uint32_t word_of(const uint8_t* bytes, uint32_t available) {
    if (available >= 4)
        return bytes[0] | (uint32_t)bytes[1] << 8 | (uint32_t)bytes[2] << 16 |
               (uint32_t)bytes[3] << 24;
    uint32_t word = 0;
    for (uint32_t i = 0; i < available; ++i)
        word |= (uint32_t)bytes[i] << (8 * i);
    return word;
}

/* Programs up to 64 bytes that stay inside one 256-byte page. */
static int flash_program_chunk(uint32_t address, const uint8_t* bytes, uint32_t length) {
    /* W1.. are loaded while the flash may still be busy with the previous
     * piece: the status reads below land in W0 only, so W0 comes last. */
    for (uint32_t i = 4; i < length; i += 4)
        reg_write(SPI_W0 + i, word_of(bytes + i, length - i));
    flash_wait_idle();
    reg_write(SPI_W0, word_of(bytes, length));
    flash_write_enable();
    /* Not waited for: the next chunk, erase, status-dependent step or read waits for the flash
       first. */
    spi_command(SPI_PP, 1, address, length, 0, 1);
    return STUB_OK;
}

/* Each chunk stops at 64 bytes and at the page end. E.g. 100 bytes at 0x1F0: 16 bytes up to 0x200,
   then 64, then 20. */
static int flash_program(uint32_t address, const uint8_t* bytes, uint32_t length) {
    while (length) {
        uint32_t chunk = PAGE - address % PAGE;
        if (chunk > SPI_CHUNK)
            chunk = SPI_CHUNK;
        if (chunk > length)
            chunk = length;
        const int error = flash_program_chunk(address, bytes, chunk);
        if (error)
            return error;
        address += chunk;
        bytes += chunk;
        length -= chunk;
    }
    return STUB_OK;
}

/* Waits for the flash once, then reads 64-byte pieces through W0..W15; a short tail unpacks only
   the bytes asked for. E.g. 70 bytes: 64, then 6, taking W0 whole and two bytes of W1. */
static void flash_read(uint32_t address, uint8_t* out, uint32_t length) {
    flash_wait_idle();
    while (length) {
        const uint32_t chunk = length < SPI_CHUNK ? length : SPI_CHUNK;
        spi_command(SPI_READ_DATA, 1, address, 0, chunk, 0);
        for (uint32_t i = 0; i < chunk; i += 4) {
            const uint32_t word = reg_read(SPI_W0 + i);
            if (chunk - i >= 4) {
                out[i] = (uint8_t)word;
                out[i + 1] = (uint8_t)(word >> 8);
                out[i + 2] = (uint8_t)(word >> 16);
                out[i + 3] = (uint8_t)(word >> 24);
                continue;
            }
            for (uint32_t j = 0; i + j < chunk; ++j)
                out[i + j] = (uint8_t)(word >> (8 * j));
        }
        address += chunk;
        out += chunk;
        length -= chunk;
    }
}

/* ---- writing ---- */

/* Erases just ahead of the data, then programs it. */
static int write_out(const uint8_t* bytes, uint32_t length) {
    /* Data that would pass end is refused before anything is erased. */
    if (length > write_state.end - write_state.next_address)
        return STUB_ERR_TOO_MUCH_DATA;
    const uint32_t last = write_state.next_address + length;
    /* erase_ahead may already have moved erased_to past the data, and then nothing is erased here. */
    while (write_state.erased_to < last) {
        const uint32_t at = write_state.erased_to;
        /* A block only where it is aligned and ends no later than end; e.g. with end 0x28000,
           0x10000 gets a block and 0x20000 eight sectors, one per pass. */
        const int whole_block = at % BLOCK == 0 && write_state.end - at >= BLOCK;
        const int error = flash_erase(whole_block ? SPI_BE : SPI_SE, at);
        if (error)
            return error;
        write_state.erased_to += whole_block ? BLOCK : SECTOR;
    }
    const int error = flash_program(write_state.next_address, bytes, length);
    write_state.next_address = last;
    return error;
}

/* Waiting for the host with the flash idle: start erasing what the write
 * will cover next, so the data finds it erased. Does not wait for the
 * erase; every later flash command waits for the flash first. */
static void erase_ahead(void) {
    if (!write_state.active || write_state.pending_error ||
        write_state.erased_to >= write_state.end || (flash_status() & 1))
        return;
    const uint32_t at = write_state.erased_to;
    const int whole_block = at % BLOCK == 0 && write_state.end - at >= BLOCK;
    flash_write_enable();
    spi_command(whole_block ? SPI_BE : SPI_SE, 1, at, 0, 0, 1);
    write_state.erased_to += whole_block ? BLOCK : SECTOR;
}

/* Feeds the block to tinfl until it is used up or the stream ends. Each call writes from
   dict_offset up to the window's end while back-references reach the whole dictionary; output goes
   to flash before the offset moves. E.g. at 0x7F00 at most 0x100 bytes come out, the offset wraps
   to 0 and HAS_MORE_OUTPUT loops again. Once the stream is done, later input is ignored. */
static int inflate_out(const uint8_t* input, uint32_t length) {
    while (!write_state.inflate_done) {
        size_t in_size = length;
        size_t out_size = DICT_SIZE - write_state.dict_offset;
        const int status = ROM_CALL(rom_tinfl_fn, ROM_TINFL_DECOMPRESS)(
            decompressor, input, &in_size, dictionary, dictionary + write_state.dict_offset,
            &out_size, TINFL_FLAG_PARSE_ZLIB_HEADER | TINFL_FLAG_HAS_MORE_INPUT);
        input += in_size;
        length -= in_size;
        /* Output is written even from a failing call, before its status is checked. */
        if (out_size) {
            const int error = write_out(dictionary + write_state.dict_offset, out_size);
            if (error)
                return error;
            write_state.dict_offset = (write_state.dict_offset + out_size) & (DICT_SIZE - 1);
        }
        if (status < 0)
            return STUB_ERR_INFLATE;
        if (status == TINFL_DONE)
            write_state.inflate_done = 1;
        else if (status == TINFL_NEEDS_MORE_INPUT && length == 0)
            break;
    }
    return STUB_OK;
}

/* Fields: total size, block count, block size, flash offset. For a compressed write, size bounds
   the inflated bytes, since those are what write_out checks against end. Ranges are checked as
   size > flash_size - offset, which cannot overflow. */
static uint8_t flash_begin(const uint8_t* data, uint32_t length, int compressed) {
    if (length != 16)
        return STUB_ERR_BAD_DATA_LEN;
    const uint32_t size = get_word(data);
    const uint32_t blocks = get_word(data + 4);
    const uint32_t block_size = get_word(data + 8);
    const uint32_t offset = get_word(data + 12);
    if (block_size > STUB_BLOCK_SIZE)
        return STUB_ERR_BAD_BLOCKSIZE;
    if (offset > flash_size || size > flash_size - offset)
        return STUB_ERR_FAILED_SPI_OP;
    write_state.active = 1;
    write_state.compressed = compressed;
    write_state.next_address = offset;
    write_state.end = offset + size;
    /* E.g. offset 0x1234 starts erasing at 0x1000, so the bytes before the offset in that sector
       are erased too. */
    write_state.erased_to = offset & ~(SECTOR - 1);
    write_state.blocks_left = blocks;
    write_state.block_size = block_size;
    write_state.next_sequence = 0;
    write_state.dict_offset = 0;
    write_state.inflate_done = 0;
    write_state.pending_error = STUB_OK;
    decompressor[0] = 0;
    return STUB_OK;
}

/* Checks a data packet, answers it at once, then writes it: the host sends
 * the next block meanwhile. A write error goes out with the next answer. */
static void flash_data(uint8_t op, const uint8_t* data, uint32_t length, uint32_t checksum) {
    uint8_t error = STUB_OK;
    /* The packet's kind must match the begin: FLASH_DATA after FLASH_BEGIN, FLASH_DEFL_DATA after
       FLASH_DEFL_BEGIN. */
    if (!write_state.active || write_state.compressed != (op == STUB_OP_FLASH_DEFL_DATA))
        error = STUB_ERR_NOT_IN_FLASH_MODE;
    else if (length < DATA_HEADER || get_word(data) != length - DATA_HEADER)
        error = STUB_ERR_BAD_DATA_LEN;
    const uint32_t size = length >= DATA_HEADER ? length - DATA_HEADER : 0;
    const uint8_t* block = data + DATA_HEADER;
    if (!error) {
        /* XOR of the block's bytes, seeded with 0xEF, compared with the low byte of the request's
           checksum word. */
        uint8_t sum = 0xEF;
        for (uint32_t i = 0; i < size; ++i)
            sum ^= block[i];
        if (sum != (uint8_t)checksum)
            error = STUB_ERR_BAD_DATA_CHECKSUM;
    }
    const uint32_t sequence = length >= DATA_HEADER ? get_word(data + 4) : 0;
    /* A resend is answered with the stored error and nothing is written again. */
    if (!error && sequence + 1 == write_state.next_sequence) {
        /* The host did not see the answer and sent the block again. */
        send_reply(op, 0, 0, 0, write_state.pending_error);
        return;
    }
    if (!error && sequence != write_state.next_sequence)
        error = STUB_ERR_NOT_ENOUGH_DATA;
    if (!error && write_state.blocks_left == 0)
        error = STUB_ERR_TOO_MUCH_DATA;
    /* A write error from the previous block refuses this one and stays pending, so flash_end
       reports it too. */
    if (!error && write_state.pending_error)
        error = write_state.pending_error;
    /* Answered before writing, so the host's next block fills the ring while this one is erased
       and programmed. */
    send_reply(op, 0, 0, 0, error);
    if (error)
        return;
    write_state.blocks_left--;
    write_state.next_sequence++;
    uint32_t to_write = size;
    /* Uncompressed blocks may be padded to a full block: bytes past end are dropped instead of
       failing write_out. Compressed blocks go whole to inflate_out, whose output write_out bounds. */
    if (!write_state.compressed && to_write > write_state.end - write_state.next_address)
        to_write = write_state.end - write_state.next_address; /* padding past the end */
    write_state.pending_error =
        (uint8_t)(write_state.compressed ? inflate_out(block, size) : write_out(block, to_write));
}

/* Ends the write whatever the outcome; a pending error is reported before a short write. */
static uint8_t flash_end(void) {
    if (!write_state.active)
        return STUB_ERR_NOT_IN_FLASH_MODE;
    write_state.active = 0;
    if (write_state.pending_error)
        return write_state.pending_error;
    if (write_state.next_address < write_state.end)
        return STUB_ERR_NOT_ENOUGH_DATA;
    return STUB_OK;
}

/* ---- reading ---- */

static void md5_region(uint32_t address, uint32_t length, uint8_t digest[16]) {
    struct md5_context context;
    md5_begin(&context);
    while (length) {
        const uint32_t chunk = length < IO_BUFFER_SIZE ? length : IO_BUFFER_SIZE;
        flash_read(address, io_buffer, chunk);
        md5_add(&context, io_buffer, chunk);
        address += chunk;
        length -= chunk;
    }
    md5_finish(&context, digest);
}

/* Streams flash as raw frames; the host acknowledges with the byte count it
 * has, and at most `window` frames may be unacknowledged. */
static void read_flash(uint32_t address, uint32_t length, uint32_t frame_size, uint32_t window) {
    struct md5_context context;
    md5_begin(&context);
    uint32_t sent = 0;
    uint32_t acknowledged = 0;
    while (acknowledged < length) {
        if (sent < length && (sent - acknowledged) / frame_size < window) {
            /* Read and send in small pieces: the UART keeps shifting out
             * while the next piece comes from flash. */
            const uint32_t frame = length - sent < frame_size ? length - sent : frame_size;
            write_byte(0xC0);
            for (uint32_t done = 0; done < frame; done += SPI_CHUNK) {
                const uint32_t piece = frame - done < SPI_CHUNK ? frame - done : SPI_CHUNK;
                flash_read(address + sent + done, io_buffer, piece);
                slip_bytes(io_buffer, piece);
                md5_add(&context, io_buffer, piece);
            }
            write_byte(0xC0);
            flush_output();
            sent += frame;
            continue;
        }
        const int32_t got = read_frame();
        if (got == 4)
            acknowledged = get_word(packet);
    }
    uint8_t digest[16];
    md5_finish(&context, digest);
    send_raw_frame(digest, 16);
}

/* ---- the rest ---- */

static void change_baud(uint32_t new_baud, uint32_t old_baud) {
    /* handle has already sent the reply at the old rate; a zero rate or USB leaves everything
       unchanged. */
    if (on_usb() || new_baud == 0)
        return;
    wait_tx_idle();
    /* Scaling the divider the ROM's autobaud found keeps whatever clock
     * and pre-divider it runs from. */
    const uint32_t current = reg_read(UART0_BASE + UART_CLKDIV);
    /* The divider in sixteenths: integer part in bits 0-11, fraction in bits 20-23. E.g. 11111
       sixteenths at 115200 to 921600: (11111 × 115200 + 460800) / 921600 = 1389, written as 86 and
       13/16. */
    const uint32_t divider16 = ((current & 0xFFFu) << 4) | ((current >> 20) & 0xFu);
    const uint32_t from = old_baud ? old_baud : 115200;
    /* divider16 * from is sixteen times the UART clock: fits 32 bits. */
    const uint32_t scaled = (divider16 * from + new_baud / 2) / new_baud;
    reg_write(UART0_BASE + UART_CLKDIV,
              (current & ~0x00F00FFFu) | ((scaled >> 4) & 0xFFFu) | ((scaled & 0xFu) << 20));
#if UART_HAS_REG_UPDATE
    /* Latches the new divider, waiting until the UART clears the update bit. */
    reg_write(UART0_BASE + UART_REG_UPDATE, 1);
    while (reg_read(UART0_BASE + UART_REG_UPDATE) & 1) {
    }
#endif
}

/* Each case either sets error and value for the one reply at the end, or sends its own reply and
   returns. */
static void handle(uint8_t op, const uint8_t* data, uint32_t length, uint32_t checksum) {
    uint8_t error = STUB_OK;
    uint32_t value = 0;
    switch (op) {
        case STUB_OP_SYNC:
            error = length == 36 ? STUB_OK : STUB_ERR_BAD_DATA_LEN;
            break;
        case STUB_OP_READ_REG:
            if (length != 4)
                error = STUB_ERR_BAD_DATA_LEN;
            else
                value = reg_read(get_word(data));
            break;
        case STUB_OP_WRITE_REG:
            /* Entries of 16 bytes: address, value, mask, delay in microseconds; only masked bits
               change, and a nonzero delay follows that write. A bad length writes nothing. */
            if (length == 0 || length % 16)
                error = STUB_ERR_BAD_DATA_LEN;
            for (uint32_t i = 0; !error && i < length; i += 16) {
                const uint32_t address = get_word(data + i);
                const uint32_t mask = get_word(data + i + 8);
                reg_write(address, (reg_read(address) & ~mask) | (get_word(data + i + 4) & mask));
                if (get_word(data + i + 12))
                    ROM_CALL(rom_delay_us_fn, ROM_DELAY_US)(get_word(data + i + 12));
            }
            break;
        case STUB_OP_SPI_SET_PARAMS:
            if (length != 24)
                error = STUB_ERR_BAD_DATA_LEN;
            else
                flash_size = get_word(data + 4);
            break;
        case STUB_OP_SPI_ATTACH:
            if (length != 4)
                error = STUB_ERR_BAD_DATA_LEN;
            else
                ROM_CALL(rom_attach_fn, ROM_SPI_ATTACH)(get_word(data), 0);
            break;
        case STUB_OP_CHANGE_BAUDRATE:
            if (length != 8) {
                error = STUB_ERR_BAD_DATA_LEN;
                break;
            }
            send_reply(op, 0, 0, 0, STUB_OK);
            change_baud(get_word(data), get_word(data + 4));
            return;
        case STUB_OP_FLASH_BEGIN:
        case STUB_OP_FLASH_DEFL_BEGIN:
            error = flash_begin(data, length, op == STUB_OP_FLASH_DEFL_BEGIN);
            break;
        case STUB_OP_FLASH_DATA:
        case STUB_OP_FLASH_DEFL_DATA:
            flash_data(op, data, length, checksum);
            return;
        case STUB_OP_FLASH_END:
        case STUB_OP_FLASH_DEFL_END:
            if (length != 4) {
                error = STUB_ERR_BAD_DATA_LEN;
                break;
            }
            error = flash_end();
            send_reply(op, 0, 0, 0, error);
            /* A zero word after a successful end resets the chip, once the reply has left the
               UART. */
            if (!error && get_word(data) == 0) {
                wait_tx_idle();
                ROM_CALL(rom_reset_fn, ROM_SOFTWARE_RESET)();
            }
            return;
        case STUB_OP_SPI_FLASH_MD5: {
            if (length != 16) {
                error = STUB_ERR_BAD_DATA_LEN;
                break;
            }
            const uint32_t address = get_word(data);
            const uint32_t size = get_word(data + 4);
            /* E.g. flash_size 0x400000, address 0x3FF000, size 0x2000: only 0x1000 remains, so it
               is refused. */
            if (address > flash_size || size > flash_size - address) {
                error = STUB_ERR_FAILED_SPI_OP;
                break;
            }
            uint8_t digest[16];
            md5_region(address, size, digest);
            send_reply(op, 0, digest, 16, STUB_OK);
            return;
        }
        case STUB_OP_ERASE_FLASH:
            /* Chip erase, waited for; any data makes it an error. */
            error = length ? STUB_ERR_BAD_DATA_LEN : (uint8_t)flash_erase(SPI_CE, 0);
            break;
        case STUB_OP_ERASE_REGION: {
            if (length != 8) {
                error = STUB_ERR_BAD_DATA_LEN;
                break;
            }
            const uint32_t address = get_word(data);
            const uint32_t size = get_word(data + 4);
            /* Address and size must both be whole sectors. */
            if (address % SECTOR || size % SECTOR || address > flash_size ||
                size > flash_size - address)
                error = STUB_ERR_FAILED_SPI_OP;
            else
                error = (uint8_t)erase_range(address, address + size);
            break;
        }
        case STUB_OP_READ_FLASH: {
            if (length != 16) {
                error = STUB_ERR_BAD_DATA_LEN;
                break;
            }
            const uint32_t address = get_word(data);
            const uint32_t size = get_word(data + 4);
            const uint32_t frame_size = get_word(data + 8);
            const uint32_t window = get_word(data + 12);
            /* A zero frame size would divide by zero in read_flash and a zero window would never
               let a frame out; a frame must also fit io_buffer. */
            if (frame_size == 0 || frame_size > IO_BUFFER_SIZE || window == 0 ||
                address > flash_size || size > flash_size - address) {
                error = STUB_ERR_FAILED_SPI_OP;
                break;
            }
            /* The reply goes first, then the data frames and the digest. */
            send_reply(op, 0, 0, 0, STUB_OK);
            read_flash(address, size, frame_size, window);
            return;
        }
        default:
            error = STUB_ERR_INVALID_COMMAND;
            break;
    }
    send_reply(op, value, 0, 0, error);
}

extern uint8_t stub_bss_start[];
extern uint8_t stub_bss_end[];

void stub_main(void) {
    /* Zeroes everything between stub_bss_start and stub_bss_end, which holds the zero-initialised
       statics such as the ring indices and write_state. */
    memset(stub_bss_start, 0, (size_t)(stub_bss_end - stub_bss_start));
    quiet_watchdogs();
    /* Attaches the SPI flash before any flash command is made. */
    ROM_CALL(rom_attach_fn, ROM_SPI_ATTACH)(0, 0);
    /* The greeting goes out without its terminating NUL. */
    send_raw_frame((const uint8_t*)STUB_GREETING, sizeof STUB_GREETING - 1);
    for (;;) {
        const int32_t length = read_frame();
        if (length < 0) {
            /* Same answer as reply_send_oversize: opcode 0, value 0, data length 2, and the
               oversize mark. */
            const uint8_t status[2] = {STUB_ERR_BAD_DATA_LEN, STUB_OVERSIZE_MARK};
            const uint8_t header[8] = {1, 0, 2, 0, 0, 0, 0, 0};
            write_byte(0xC0);
            slip_bytes(header, 8);
            slip_bytes(status, 2);
            write_byte(0xC0);
            flush_output();
            continue;
        }
        /* Frames too short for a header, or whose direction byte is not 0, are dropped unanswered. */
        if (length < (int32_t)PACKET_HEADER || packet[0] != 0)
            continue;
        const uint32_t declared = packet[2] | (packet[3] << 8);
        /* The declared length must equal exactly what arrived after the header. */
        if (declared != (uint32_t)length - PACKET_HEADER) {
            send_reply(packet[1], 0, 0, 0, STUB_ERR_BAD_DATA_LEN);
            continue;
        }
        handle(packet[1], packet + PACKET_HEADER, declared, get_word(packet + 4));
    }
}

/* Entry from the ROM's MEM_END: own stack, no interrupts, then C. */
__attribute__((section(".text.entry"), naked, used)) void stub_entry(void) {
    /* Sets the stack to stub_stack_top, clears mstatus bit 3 (machine interrupt enable) and jumps
       to stub_main, whose loop never returns. */
    __asm__ volatile(
        "la sp, stub_stack_top\n"
        "csrci mstatus, 8\n"
        "j stub_main\n");
}
