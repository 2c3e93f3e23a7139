/* A small ESP8266 program for the simulated chip's tests: it echoes what
 * it receives and, on request, erases, programs and reads flash through
 * SPI0, reads the flash id, changes the UART divider, spins with or without
 * feeding the hardware watchdog, or turns the watchdog off. Commands (one
 * letter, then big-endian arguments):
 *   E a2 a1 a0            erase the 4 KiB sector, answer 'e'
 *   W a2 a1 a0 n bytes    page program n (<= 64) bytes, answer 'w'
 *   R a2 a1 a0 n          read n (<= 64) bytes with user command 0x03: 'r' bytes
 *   Q a2 a1 a0 n          the same with the built-in read: 'q' bytes
 *   I                     flash id: 'i' and three bytes, low first
 *   B d3 d2 d1 d0         answer 'b', then divide the UART clock by d
 *   F ms / N ms           spin that long feeding / not feeding the watchdog,
 *                         then answer 'f' / 'n'
 *   D                     turn the hardware watchdog off, answer 'd'
 * Anything else comes back as it is. */

#include <stdint.h>

#define REG(address) (*(volatile uint32_t*)(address))

#define UART_FIFO REG(0x60000000)
#define UART_CLKDIV REG(0x60000014)
#define UART_STATUS REG(0x6000001C)

#define SPI_BASE 0x60000200
#define SPI_CMD REG(SPI_BASE + 0x00)
#define SPI_ADDR REG(SPI_BASE + 0x04)
#define SPI_RD_STATUS REG(SPI_BASE + 0x10)
#define SPI_USER REG(SPI_BASE + 0x1C)
#define SPI_USER1 REG(SPI_BASE + 0x20)
#define SPI_USER2 REG(SPI_BASE + 0x24)
#define SPI_W(i) REG(SPI_BASE + 0x40 + 4 * (i))

#define SPI_CMD_READ (1u << 31)
#define SPI_CMD_WREN (1u << 30)
#define SPI_CMD_RDID (1u << 28)
#define SPI_CMD_RDSR (1u << 27)
#define SPI_CMD_PP (1u << 25)
#define SPI_CMD_SE (1u << 24)
#define SPI_CMD_USR (1u << 18)

#define WDT_CTL REG(0x60000900)
#define WDT_FEED REG(0x60000914)

#define CYCLES_PER_MS 52000u

static uint32_t ccount(void) {
    uint32_t value;
    __asm__ volatile("rsr %0, ccount" : "=a"(value));
    return value;
}

static void feed(void) {
    WDT_FEED = 0x73;
}

static uint8_t receive(void) {
    while ((UART_STATUS & 0xFF) == 0)
        feed();
    return (uint8_t)UART_FIFO;
}

static void send(uint8_t byte) {
    while (((UART_STATUS >> 16) & 0xFF) >= 126) {
    }
    UART_FIFO = byte;
}

static uint32_t receive_address(void) {
    uint32_t address = 0;
    for (int i = 0; i < 3; ++i)
        address = address << 8 | receive();
    return address;
}

static void spi_run(uint32_t command) {
    SPI_CMD = command;
    while (SPI_CMD != 0) {
    }
}

static void wait_flash_idle(void) {
    do {
        SPI_RD_STATUS = 0;
        spi_run(SPI_CMD_RDSR);
    } while (SPI_RD_STATUS & 1);
}

static void erase_sector(uint32_t address) {
    wait_flash_idle();
    spi_run(SPI_CMD_WREN);
    SPI_ADDR = address;
    spi_run(SPI_CMD_SE);
    wait_flash_idle();
}

/* At most 32 bytes a command, never across a 256-byte page. */
static void program(uint32_t address, const uint8_t* bytes, uint32_t length) {
    while (length > 0) {
        uint32_t chunk = 256 - (address & 0xFF);
        if (chunk > 32)
            chunk = 32;
        if (chunk > length)
            chunk = length;
        for (uint32_t word = 0; word < (chunk + 3) / 4; ++word) {
            uint32_t value = 0;
            for (uint32_t i = 0; i < 4; ++i) {
                const uint32_t at = word * 4 + i;
                value |= (uint32_t)(at < chunk ? bytes[at] : 0xFF) << (8 * i);
            }
            SPI_W(word) = value;
        }
        wait_flash_idle();
        spi_run(SPI_CMD_WREN);
        SPI_ADDR = address | chunk << 24;
        spi_run(SPI_CMD_PP);
        wait_flash_idle();
        address += chunk;
        bytes += chunk;
        length -= chunk;
    }
}

static void read_user(uint32_t address, uint32_t length) {
    SPI_USER = (1u << 31) | (1u << 30) | (1u << 28);
    SPI_USER1 = (23u << 26) | ((length * 8 - 1) << 8);
    SPI_USER2 = (7u << 28) | 0x03;
    SPI_ADDR = address << 8;
    spi_run(SPI_CMD_USR);
}

static void read_builtin(uint32_t address, uint32_t length) {
    SPI_ADDR = address | length << 24;
    spi_run(SPI_CMD_READ);
}

static void send_data_registers(uint32_t length) {
    for (uint32_t i = 0; i < length; ++i)
        send((uint8_t)(SPI_W(i / 4) >> (8 * (i % 4))));
}

static void spin(uint32_t milliseconds, int feeding) {
    const uint32_t start = ccount();
    while (ccount() - start < milliseconds * CYCLES_PER_MS) {
        if (feeding)
            feed();
    }
}

void program_entry(void) {
    uint8_t buffer[64];
    send('R');
    send('D');
    send('Y');
    for (;;) {
        const uint8_t command = receive();
        switch (command) {
            case 'E':
                erase_sector(receive_address());
                send('e');
                break;
            case 'W': {
                const uint32_t address = receive_address();
                uint32_t length = receive();
                if (length > sizeof buffer)
                    length = sizeof buffer;
                for (uint32_t i = 0; i < length; ++i)
                    buffer[i] = receive();
                program(address, buffer, length);
                send('w');
                break;
            }
            case 'R':
            case 'Q': {
                const uint32_t address = receive_address();
                uint32_t length = receive();
                if (length > 64)
                    length = 64;
                if (command == 'R')
                    read_user(address, length);
                else
                    read_builtin(address, length);
                send(command == 'R' ? 'r' : 'q');
                send_data_registers(length);
                break;
            }
            case 'I':
                SPI_W(0) = 0;
                spi_run(SPI_CMD_RDID);
                send('i');
                send_data_registers(3);
                break;
            case 'B': {
                uint32_t divider = 0;
                for (int i = 0; i < 4; ++i)
                    divider = divider << 8 | receive();
                send('b');
                while ((UART_STATUS >> 16) & 0xFF) {
                }
                UART_CLKDIV = divider;
                break;
            }
            case 'F':
            case 'N':
                spin(receive(), command == 'F');
                send(command == 'F' ? 'f' : 'n');
                break;
            case 'D':
                WDT_CTL &= ~1u;
                send('d');
                break;
            default:
                send(command);
                break;
        }
    }
}
