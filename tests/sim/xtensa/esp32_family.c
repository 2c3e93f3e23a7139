/* A small program for the simulated ESP32, ESP32-S2 and ESP32-S3 (built
 * once per chip: CHIP_ESP32, CHIP_ESP32S2 or CHIP_ESP32S3). The ROM calls it
 * as windowed code: it takes the call with ENTRY a1, 32 and greets with
 * "RDY", the stack pointer and the return address it found (four bytes
 * each, low first). Then, over UART0 (on the S3 over USB-Serial/JTAG when
 * the ROM's console variable says so), one letter and big-endian
 * arguments:
 *   E a2 a1 a0            erase the 4 KiB sector: 'e'
 *   W a2 a1 a0 n bytes    page program n (<= 64) bytes in one page: 'w'
 *   R a2 a1 a0 n          read n (<= 64) bytes: 'r' bytes
 *   I                     flash id: 'i' and three bytes
 *   K                     the UART divider register: 'k' and four bytes
 *   B d3 d2 d1 d0         'b', then that value into the divider register
 *   D                     quiet every watchdog: 'd'
 *   T                     't', then the RTC watchdog resets the chip soon
 *   M                     'm', then the main-timer watchdog runs unfed
 * Every flash command is a user command. Anything else comes back. */

#include <stdint.h>

#define REG(address) (*(volatile uint32_t*)(address))

#if defined(CHIP_ESP32)
#define UART_READ_BASE 0x3FF40000
#define UART_WRITE_BASE 0x60000000 /* the same UART0 on the AHB bus */
#define UART_COUNT_MASK 0xFF
#define SPI_BASE 0x3FF42000
#define SPI_USER_OFFSET 0x1C
#define SPI_MOSI_DLEN_OFFSET 0x28
#define SPI_MISO_DLEN_OFFSET 0x2C
#define SPI_W0_OFFSET 0x80
#define SPI_ADDRESS_LEFT 1
#define SPI0_STATE REG(0x3FF43000 + 0xF8)
#define RTC_BASE 0x3FF48000
#define RWDT_CONFIG0 REG(RTC_BASE + 0x8C)
#define RWDT_CONFIG1 REG(RTC_BASE + 0x90)
#define RWDT_WPROTECT REG(RTC_BASE + 0xA4)
#define MWDT_BASE 0x3FF5F000
#elif defined(CHIP_ESP32S2)
#define UART_READ_BASE 0x3F400000
#define UART_WRITE_BASE 0x60000000
#define UART_COUNT_MASK 0x3FF
#define SPI_BASE 0x3F402000
#define SPI0_STATE REG(0x3F403000 + 0x54)
#define RTC_BASE 0x3F408000
#define RWDT_CONFIG0 REG(RTC_BASE + 0x94)
#define RWDT_CONFIG1 REG(RTC_BASE + 0x98)
#define RWDT_WPROTECT REG(RTC_BASE + 0xAC)
#define SWD_CONF REG(RTC_BASE + 0xB0)
#define SWD_WPROTECT REG(RTC_BASE + 0xB4)
#define MWDT_BASE 0x3F41F000
#elif defined(CHIP_ESP32S3)
#define UART_READ_BASE 0x60000000
#define UART_WRITE_BASE 0x60000000
#define UART_COUNT_MASK 0x3FF
#define SPI_BASE 0x60002000
#define SPI0_STATE REG(0x60003000 + 0x54)
#define RTC_BASE 0x60008000
#define RWDT_CONFIG0 REG(RTC_BASE + 0x98)
#define RWDT_CONFIG1 REG(RTC_BASE + 0x9C)
#define RWDT_WPROTECT REG(RTC_BASE + 0xB0)
#define SWD_CONF REG(RTC_BASE + 0xB4)
#define SWD_WPROTECT REG(RTC_BASE + 0xB8)
#define MWDT_BASE 0x6001F000
#define USB_EP1 REG(0x60038000)
#define USB_EP1_CONF REG(0x60038004)
#define CONSOLE_VARIABLE REG(0x3FCEF14C)
#define CONSOLE_USB_SERIAL_JTAG 4
#else
#error "which chip?"
#endif

#ifndef SPI_USER_OFFSET /* the S2/S3 SPI_MEM layout */
#define SPI_USER_OFFSET 0x18
#define SPI_MOSI_DLEN_OFFSET 0x24
#define SPI_MISO_DLEN_OFFSET 0x28
#define SPI_W0_OFFSET 0x58
#define SPI_ADDRESS_LEFT 0
#endif

#define UART_FIFO_IN REG(UART_READ_BASE)
#define UART_FIFO_OUT REG(UART_WRITE_BASE)
#define UART_CLKDIV REG(UART_READ_BASE + 0x14)
#define UART_STATUS REG(UART_READ_BASE + 0x1C)

#define SPI_CMD REG(SPI_BASE + 0x00)
#define SPI_ADDR REG(SPI_BASE + 0x04)
#define SPI_USER REG(SPI_BASE + SPI_USER_OFFSET)
#define SPI_USER1 REG(SPI_BASE + SPI_USER_OFFSET + 4)
#define SPI_USER2 REG(SPI_BASE + SPI_USER_OFFSET + 8)
#define SPI_MOSI_DLEN REG(SPI_BASE + SPI_MOSI_DLEN_OFFSET)
#define SPI_MISO_DLEN REG(SPI_BASE + SPI_MISO_DLEN_OFFSET)
#define SPI_W(i) REG(SPI_BASE + SPI_W0_OFFSET + 4 * (i))
#define SPI_CMD_USR (1u << 18)

#define MWDT_CONFIG0 REG(MWDT_BASE + 0x48)
#define MWDT_WPROTECT REG(MWDT_BASE + 0x64)
#define WDT_KEY 0x50D83AA1u
#define SWD_KEY 0x8F1D312Au

/* The ROM calls the entry with a windowed call: ENTRY (as bytes, the lx106
 * assembler has no windowed opcodes) takes it, then call0 code follows with
 * the stack pointer and return address it left as arguments. */
__asm__(
    ".section .text.program_entry, \"ax\"\n"
    ".global program_entry\n"
    ".type program_entry, @function\n"
    ".align 4\n"
    "program_entry:\n"
    ".byte 0x36, 0x41, 0x00\n"
    "mov a2, a1\n"
    "mov a3, a0\n"
    "call0 program_main\n"
    "1: j 1b\n"
    ".text\n");

#ifdef USB_EP1
static int over_usb; /* set before use: .bss is not cleared */
#endif

static uint32_t receive_count(void) {
    return UART_STATUS & UART_COUNT_MASK;
}

static uint8_t receive(void) {
#ifdef USB_EP1
    if (over_usb) {
        while (!(USB_EP1_CONF & 4)) {
        }
        return (uint8_t)USB_EP1;
    }
#endif
    while (receive_count() == 0) {
    }
    return (uint8_t)UART_FIFO_IN;
}

static void send(uint8_t byte) {
#ifdef USB_EP1
    if (over_usb) {
        while (!(USB_EP1_CONF & 2)) {
        }
        USB_EP1 = byte;
        return;
    }
#endif
    while (((UART_STATUS >> 16) & UART_COUNT_MASK) >= 126) {
    }
    UART_FIFO_OUT = byte;
}

static void flush(void) {
#ifdef USB_EP1
    if (over_usb)
        USB_EP1_CONF = 1;
#endif
}

static void send_word(uint32_t value) {
    for (int i = 0; i < 4; ++i)
        send((uint8_t)(value >> (8 * i)));
}

static uint32_t receive_address(void) {
    uint32_t address = 0;
    for (int i = 0; i < 3; ++i)
        address = address << 8 | receive();
    return address;
}

/* One user command: the command byte, an optional 24-bit address, then
 * data out of or into W0.. . */
static void spi_user(uint8_t command, int with_address, uint32_t address, uint32_t mosi_bits,
                     uint32_t miso_bits) {
    uint32_t user = 1u << 31;
    if (with_address)
        user |= 1u << 30;
    if (miso_bits)
        user |= 1u << 28;
    if (mosi_bits)
        user |= 1u << 27;
    while (SPI0_STATE & 7) {
    }
    SPI_USER = user;
    SPI_USER1 = 23u << 26;
    SPI_USER2 = 7u << 28 | command;
    SPI_ADDR = SPI_ADDRESS_LEFT ? address << 8 : address;
    SPI_MOSI_DLEN = mosi_bits ? mosi_bits - 1 : 0;
    SPI_MISO_DLEN = miso_bits ? miso_bits - 1 : 0;
    SPI_CMD = SPI_CMD_USR;
    while (SPI_CMD != 0) {
    }
}

static void wait_flash_idle(void) {
    do {
        spi_user(0x05, 0, 0, 0, 8);
    } while (SPI_W(0) & 1);
}

static void write_enable(void) {
    wait_flash_idle();
    spi_user(0x06, 0, 0, 0, 0);
}

static void quiet_watchdogs(void) {
    RWDT_WPROTECT = WDT_KEY;
    RWDT_CONFIG0 = 0;
    RWDT_WPROTECT = 0;
#ifdef SWD_CONF
    SWD_WPROTECT = SWD_KEY;
    SWD_CONF |= 1u << 31;
    SWD_WPROTECT = 0;
#endif
    MWDT_WPROTECT = WDT_KEY;
    MWDT_CONFIG0 = 0;
    MWDT_WPROTECT = 0;
}

void program_main(uint32_t stack, uint32_t return_address) {
    uint8_t buffer[64];
#ifdef CONSOLE_VARIABLE
    over_usb = (CONSOLE_VARIABLE & 0xFF) == CONSOLE_USB_SERIAL_JTAG;
#endif
    send('R');
    send('D');
    send('Y');
    send_word(stack);
    send_word(return_address);
    flush();
    for (;;) {
        const uint8_t command = receive();
        if (command == 'E') {
            const uint32_t address = receive_address();
            write_enable();
            spi_user(0x20, 1, address, 0, 0);
            wait_flash_idle();
            send('e');
        } else if (command == 'W') {
            const uint32_t address = receive_address();
            uint32_t length = receive();
            if (length > sizeof buffer)
                length = sizeof buffer;
            for (uint32_t i = 0; i < length; ++i)
                buffer[i] = receive();
            /* After the status reads: they land in W0 too. */
            write_enable();
            for (uint32_t word = 0; word < (length + 3) / 4; ++word) {
                uint32_t value = 0;
                for (uint32_t i = 0; i < 4; ++i)
                    value |= (uint32_t)buffer[word * 4 + i] << (8 * i);
                SPI_W(word) = value;
            }
            spi_user(0x02, 1, address, length * 8, 0);
            wait_flash_idle();
            send('w');
        } else if (command == 'R') {
            const uint32_t address = receive_address();
            uint32_t length = receive();
            if (length > 64)
                length = 64;
            spi_user(0x03, 1, address, 0, length * 8);
            send('r');
            for (uint32_t i = 0; i < length; ++i)
                send((uint8_t)(SPI_W(i / 4) >> (8 * (i % 4))));
        } else if (command == 'I') {
            spi_user(0x9F, 0, 0, 0, 24);
            send('i');
            for (uint32_t i = 0; i < 3; ++i)
                send((uint8_t)(SPI_W(0) >> (8 * i)));
        } else if (command == 'K') {
            send('k');
            send_word(UART_CLKDIV);
        } else if (command == 'B') {
            uint32_t divider = 0;
            for (int i = 0; i < 4; ++i)
                divider = divider << 8 | receive();
            send('b');
            while ((UART_STATUS >> 16) & UART_COUNT_MASK) {
            }
            UART_CLKDIV = divider;
        } else if (command == 'D') {
            quiet_watchdogs();
            send('d');
        } else if (command == 'T' || command == 'M') {
            send(command == 'T' ? 't' : 'm');
            flush();
            if (command == 'T') {
                RWDT_WPROTECT = WDT_KEY;
                RWDT_CONFIG1 = 2000;
                RWDT_CONFIG0 = 1u << 31 | 5u << 28;
                RWDT_WPROTECT = 0;
            } else {
                MWDT_WPROTECT = WDT_KEY;
                MWDT_CONFIG0 = 1u << 31 | 3u << 29;
                MWDT_WPROTECT = 0;
            }
            for (;;) {
            }
        } else {
            send(command);
        }
        flush();
    }
}
