/* The ESP8266's peripheral addresses and bits the stub uses, from the
 * chip's SDK register headers (UART0, SPI0) and community code (the
 * hardware watchdog; no Espressif header names it). */
#pragma once

#define UART0_BASE 0x60000000u
#define UART_FIFO (UART0_BASE + 0x00u)
#define UART_INT_ENA (UART0_BASE + 0x0Cu)
#define UART_INT_CLR (UART0_BASE + 0x10u)
#define UART_CLKDIV (UART0_BASE + 0x14u)
#define UART_STATUS (UART0_BASE + 0x1Cu)
#define UART_CLKDIV_MASK 0xFFFFFu /* integer only, no fraction */
#define UART_COUNT_MASK 0xFFu     /* RX count [7:0], TX count [23:16] */
#define UART_TX_COUNT_SHIFT 16

/* SPI0, the flash controller (the cache shares it; off in download mode). */
#define SPI0_BASE 0x60000200u
#define SPI_CMD (SPI0_BASE + 0x00u)
#define SPI_ADDR (SPI0_BASE + 0x04u)
#define SPI_CTRL (SPI0_BASE + 0x08u)
#define SPI_USER (SPI0_BASE + 0x1Cu)
#define SPI_USER1 (SPI0_BASE + 0x20u)
#define SPI_USER2 (SPI0_BASE + 0x24u)
#define SPI_W0 (SPI0_BASE + 0x40u)
#define SPI_EXT2 (SPI0_BASE + 0xF8u)

#define SPI_CMD_USR (1u << 18)
#define SPI_USR_COMMAND (1u << 31)
#define SPI_USR_ADDR (1u << 30)
#define SPI_USR_DUMMY (1u << 29)
#define SPI_USR_MISO (1u << 28)
#define SPI_USR_MOSI (1u << 27)
#define SPI_USR_FWRITE_LINES (0xFu << 12)
#define SPI_FLASH_MODE (1u << 2) /* cleared for user commands, as the SDK does */
/* QIO, DIO, QOUT, DOUT and fast read: single-line commands. */
#define SPI_CTRL_LINE_BITS ((1u << 24) | (1u << 23) | (1u << 20) | (1u << 14) | (1u << 13))
#define SPI_USER1_ADDR_BITS_SHIFT 26
#define SPI_USER1_MOSI_BITS_SHIFT 17
#define SPI_USER1_MISO_BITS_SHIFT 8
#define SPI_USER2_COMMAND_BITS_SHIFT 28
#define SPI_EXT2_STATE_MASK 0x7u

#define HW_WDT_BASE 0x60000900u
#define HW_WDT_CTL (HW_WDT_BASE + 0x00u)
#define HW_WDT_FEED (HW_WDT_BASE + 0x14u)
#define HW_WDT_ENABLE 1u
#define HW_WDT_FEED_VALUE 0x73u

/* The CPU runs at 52 MHz with a 26 MHz crystal in download mode, 80 MHz
 * with 40 MHz: delays count the faster, so they are never short. */
#define CYCLES_PER_MICROSECOND 80u
