/* Where each chip keeps the peripheral blocks the stubs drive themselves:
 * UART0, USB-Serial/JTAG, the SPI flash controller and the watchdogs. The
 * blocks behave alike from the ESP32 on, on both architectures; what
 * differs is an address, a field width or a bit. Exactly one STUB_CHIP_*
 * macro is defined by the build. Values from the chips' register headers. */
#pragma once

#define WDT_KEY 0x50D83AA1u
#define SWD_KEY_RTC_CNTL 0x8F1D312Au

/* ---- RISC-V ---- */

#if defined(STUB_CHIP_ESP32C3) || defined(STUB_CHIP_ESP32C2) || defined(STUB_CHIP_ESP32C6) || \
    defined(STUB_CHIP_ESP32H2)
#define UART0_BASE 0x60000000u
#define UART_FIFO_WRITE (UART0_BASE + 0x00u)
#define UART_CLKDIV_INTEGER_MASK 0xFFFu
#define SPI_MEM_LAYOUT 1
#define SPI_CTRL_LINE_BITS \
    ((1u << 24) | (1u << 23) | (1u << 20) | (1u << 14) | (1u << 13) | (1u << 8) | (1u << 7))
/* Configuration written to the main-timer watchdog takes effect only then. */
#define MWDT_CONF_UPDATE (1u << 22)
#endif

#if defined(STUB_CHIP_ESP32C3) || defined(STUB_CHIP_ESP32C2)
#define UART_COUNT_MASK 0x3FFu
#define SPI1_BASE 0x60002000u
#define MWDT0_BASE 0x6001F000u
#elif defined(STUB_CHIP_ESP32C6) || defined(STUB_CHIP_ESP32H2)
#define UART_COUNT_MASK 0xFFu
/* The divider takes effect once REG_UPDATE is written. */
#define UART_REG_UPDATE (UART0_BASE + 0x98u)
#define SPI1_BASE 0x60003000u
#define USB_SERIAL_JTAG_BASE 0x6000F000u
#endif

#if defined(STUB_CHIP_ESP32C3)
#define USB_SERIAL_JTAG_BASE 0x60043000u
#define RWDT_CONFIG0 0x60008090u
#define RWDT_WPROTECT 0x600080A8u
#define SWD_CONF 0x600080ACu
#define SWD_WPROTECT 0x600080B0u
#define SWD_AUTO_FEED (1u << 31)
#define SWD_KEY SWD_KEY_RTC_CNTL
#elif defined(STUB_CHIP_ESP32C2)
#define RWDT_CONFIG0 0x60008084u
#define RWDT_WPROTECT 0x6000809Cu
#define SWD_CONF 0x600080A0u
#define SWD_WPROTECT 0x600080A4u
#define SWD_AUTO_FEED (1u << 31)
#define SWD_KEY SWD_KEY_RTC_CNTL
#elif defined(STUB_CHIP_ESP32C6)
#define MWDT0_BASE 0x60008000u
#define RWDT_CONFIG0 0x600B1C00u
#define RWDT_WPROTECT 0x600B1C18u
#define SWD_CONF 0x600B1C1Cu
#define SWD_WPROTECT 0x600B1C20u
#define SWD_AUTO_FEED (1u << 18)
#define SWD_KEY WDT_KEY
#elif defined(STUB_CHIP_ESP32H2)
#define MWDT0_BASE 0x60009000u
#define RWDT_CONFIG0 0x600B1C00u
#define RWDT_WPROTECT 0x600B1C1Cu
#define SWD_CONF 0x600B1C20u
#define SWD_WPROTECT 0x600B1C24u
#define SWD_AUTO_FEED (1u << 18)
#define SWD_KEY WDT_KEY

/* ---- Xtensa ---- */

#elif defined(STUB_CHIP_ESP32)
/* Reads through the peripheral bus, writes through the AHB alias, as
 * ESP-IDF does. */
#define UART0_BASE 0x3FF40000u
#define UART_FIFO_WRITE 0x60000000u
#define UART_COUNT_MASK 0xFFu
#define UART_CLKDIV_INTEGER_MASK 0xFFFFFu
/* SPI1 in the older layout: registers from USER on sit four bytes later,
 * the buffer at +0x80, the address sent from the register's top, and no
 * program/erase flag (bit 17 suspends there). */
#define SPI1_BASE 0x3FF42000u
#define SPI_CTRL_LINE_BITS ((1u << 24) | (1u << 23) | (1u << 20) | (1u << 14) | (1u << 13))
#define SPI0_STATE 0x3FF430F8u /* SPI0 EXT2 */
#define MWDT0_BASE 0x3FF5F000u
#define MWDT1_BASE 0x3FF60000u
#define RWDT_CONFIG0 0x3FF4808Cu
#define RWDT_CONFIG1 0x3FF48090u
#define RWDT_WPROTECT 0x3FF480A4u
#elif defined(STUB_CHIP_ESP32S2)
#define UART0_BASE 0x3F400000u
#define UART_FIFO_WRITE (UART0_BASE + 0x00u)
#define UART_COUNT_MASK 0x3FFu
#define UART_CLKDIV_INTEGER_MASK 0xFFFFFu
#define SPI_MEM_LAYOUT 1
#define SPI1_BASE 0x3F402000u
#define SPI0_STATE 0x3F403054u /* SPI_MEM0 FSM */
#define MWDT0_BASE 0x3F41F000u
#define MWDT1_BASE 0x3F420000u
#define RWDT_CONFIG0 0x3F408094u
#define RWDT_CONFIG1 0x3F408098u
#define RWDT_WPROTECT 0x3F4080ACu
#define SWD_CONF 0x3F4080B0u
#define SWD_WPROTECT 0x3F4080B4u
#define SWD_AUTO_FEED (1u << 31)
#define SWD_KEY SWD_KEY_RTC_CNTL
#elif defined(STUB_CHIP_ESP32S3)
#define UART0_BASE 0x60000000u
#define UART_FIFO_WRITE (UART0_BASE + 0x00u)
#define UART_COUNT_MASK 0x3FFu
#define UART_CLKDIV_INTEGER_MASK 0xFFFu
#define USB_SERIAL_JTAG_BASE 0x60038000u
#define SPI_MEM_LAYOUT 1
#define SPI1_BASE 0x60002000u
#define SPI0_STATE 0x60003054u /* SPI_MEM0 FSM */
#define MWDT0_BASE 0x6001F000u
#define MWDT1_BASE 0x60020000u
#define RWDT_CONFIG0 0x60008098u
#define RWDT_CONFIG1 0x6000809Cu
#define RWDT_WPROTECT 0x600080B0u
#define SWD_CONF 0x600080B4u
#define SWD_WPROTECT 0x600080B8u
#define SWD_AUTO_FEED (1u << 31)
#define SWD_KEY SWD_KEY_RTC_CNTL
#else
#error "define one STUB_CHIP_* macro"
#endif

#if defined(STUB_CHIP_ESP32S2) || defined(STUB_CHIP_ESP32S3)
/* Octal and quad command/address/data bits besides the dual/quad reads. */
#define SPI_CTRL_LINE_BITS \
    ((1u << 24) | (1u << 23) | (1u << 20) | (1u << 14) | (1u << 13) | (0x3Fu << 4))
#endif

#define UART_FIFO_READ (UART0_BASE + 0x00u)
#define UART_INT_ENA (UART0_BASE + 0x0Cu)
#define UART_INT_CLR (UART0_BASE + 0x10u)
#define UART_CLKDIV (UART0_BASE + 0x14u)
#define UART_STATUS (UART0_BASE + 0x1Cu)
#define UART_TX_COUNT_SHIFT 16

#define MWDT_CONFIG0 0x48u
#define MWDT_WPROTECT 0x64u
#define MWDT_ENABLE (1u << 31)
#define MWDT_FLASHBOOT_MODE (1u << 14)

/* Bits [2:0] of SPI0's state register: 0 when idle. */
#define SPI0_STATE_MASK 0x7u
