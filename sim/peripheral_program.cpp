/*
 * Emulates the peripheral registers that an uploaded program loads and stores. load_register and
 * store_register first map the UART0 alias onto UART0, then send the UART FIFO, baud divider,
 * USB-Serial/JTAG endpoint, watchdog and SPI command registers to their handlers; anything else
 * uses ProgramRunner's plain register map. SPI commands add modelled time for flash reads and note
 * page programs before spi_ runs them. Watchdog deadlines are set whenever their configuration is
 * written, and check_watchdogs calls halt for any that have passed.
 */
#include "sim/peripheral_program.h"

#include <algorithm>

#include "sim/flash_timing.h"

namespace vchip {

namespace {

// Offsets from a UART block's base; kUartBlockSize bounds the alias window.
constexpr std::uint32_t kUartFifo = 0x00;
constexpr std::uint32_t kUartClkdiv = 0x14;
constexpr std::uint32_t kUartStatus = 0x1C;
constexpr std::uint32_t kUartRegUpdate = 0x98;
constexpr std::uint32_t kUartBlockSize = 0x100;
constexpr std::uint32_t kUsbEp1 = 0x00;
constexpr std::uint32_t kUsbEp1Conf = 0x04;
// CMD register bits: kSpiCmdUser selects the user command held in USR2, while the others start the
// controller's built-in commands.
constexpr std::uint32_t kSpiCmdUser = 1u << 18;
constexpr std::uint32_t kSpiCmdRead = 1u << 31;
constexpr std::uint32_t kSpiCmdReadStatus = 1u << 27;
constexpr std::uint32_t kSpiCmdPageProgram = 1u << 25;
// Writes to a watchdog are accepted only while its write-protect register holds this key.
constexpr std::uint32_t kWatchdogKey = 0x50D83AA1;
constexpr std::uint32_t kWatchdogEnable = 1u << 31;
constexpr std::uint32_t kRwdtFeed = 1u << 31;
// The stage-0 action field starts at bit 28 in the RTC watchdog's config and at bit 29 in a
// main-timer watchdog's.
constexpr int kRwdtStage0Shift = 28;
constexpr int kMwdtStage0Shift = 29;
constexpr std::uint32_t kMwdtConfig0 = 0x48;
constexpr std::uint32_t kMwdtFeed = 0x60;
constexpr std::uint32_t kMwdtWprotect = 0x64;

}  // namespace

PeripheralProgram::PeripheralProgram(const ChipProfile& chip, FlashMemory& flash,
                                     std::map<std::uint32_t, std::uint32_t> registers,
                                     ProgramLink& link, ProgramSettings settings)
    : ProgramRunner(chip, flash, std::move(registers), link, settings,
                    chip.peripherals.uart_count_mask),
      blocks_(chip.peripherals),
      swd_fed_(Clock::now()),
      mwdt_due_(chip.peripherals.mwdt_bases.size()) {
    // Watchdogs the ROM loader left running count from here.
    rwdt_configured();
    // Every timer's deadline is computed from its current register values, so timers already
    // enabled start counting at construction.
    for (std::size_t timer = 0; timer < mwdt_due_.size(); ++timer)
        mwdt_configured(timer);
}

std::uint32_t PeripheralProgram::unaliased(std::uint32_t address) const {
    // The subtraction is unsigned, so an address below the alias wraps to a large value and one
    // comparison checks both bounds. For example, alias + 0x1C becomes uart0 + 0x1C.
    if (blocks_.uart0_alias && address - *blocks_.uart0_alias < kUartBlockSize)
        return blocks_.uart0 + (address - *blocks_.uart0_alias);
    return address;
}

std::optional<std::size_t> PeripheralProgram::mwdt_of(std::uint32_t address) const {
    for (std::size_t timer = 0; timer < blocks_.mwdt_bases.size(); ++timer) {
        const std::uint32_t offset = address - blocks_.mwdt_bases[timer];
        // Only offsets 0x48 to 0x60 count as the timer, so its write-protect register at 0x64 is
        // left to the plain register map.
        if (offset >= kMwdtConfig0 && offset <= kMwdtFeed)
            return timer;
    }
    return std::nullopt;
}

// ---- registers ----

std::uint32_t PeripheralProgram::load_register(std::uint32_t address) {
    address = unaliased(address);
    const std::uint32_t uart = blocks_.uart0;
    if (address == uart + kUartFifo)
        return uart_pop();
    if (address == uart + kUartStatus)  // the TX count reads 0: bytes leave at once
        return uart_rx_count();
    // REG_UPDATE always reads 0, because a divider update is applied as soon as it is requested.
    if (blocks_.uart_reg_update && address == uart + kUartRegUpdate)
        return 0;
    if (blocks_.usb_serial_jtag_base) {
        const std::uint32_t usb = *blocks_.usb_serial_jtag_base;
        if (address == usb + kUsbEp1)
            return usb_pop();
        if (address == usb + kUsbEp1Conf)
            return usb_conf();
    }
    if (address == blocks_.rwdt_feed)
        return 0;  // feed registers are write-only
    // A main-timer feed register reads 0; its other registers read back their stored values.
    if (const auto timer = mwdt_of(address);
        timer && address == blocks_.mwdt_bases[*timer] + kMwdtFeed)
        return 0;
    return reg_value(address);
}

void PeripheralProgram::store_register(std::uint32_t address, std::uint32_t value) {
    address = unaliased(address);
    const std::uint32_t uart = blocks_.uart0;
    if (address == uart + kUartFifo) {
        uart_push(static_cast<std::uint8_t>(value));
        return;
    }
    if (address == uart + kUartClkdiv) {
        // Stored first, because apply_uart_divider reads the divider back from the map. Chips with
        // REG_UPDATE apply it only when bit 0 is written there.
        registers_[address] = value;
        if (!blocks_.uart_reg_update)
            apply_uart_divider();
        return;
    }
    if (blocks_.uart_reg_update && address == uart + kUartRegUpdate) {
        if (value & 1)
            apply_uart_divider();
        return;
    }
    // A clock configuration write changes the source divisor, so the baud is recomputed straight
    // away.
    if (blocks_.uart_clk_conf && address == *blocks_.uart_clk_conf) {
        registers_[address] = value;
        apply_uart_divider();
        return;
    }
    if (blocks_.usb_serial_jtag_base) {
        const std::uint32_t usb = *blocks_.usb_serial_jtag_base;
        if (address == usb + kUsbEp1) {
            usb_push(static_cast<std::uint8_t>(value));
            return;
        }
        if (address == usb + kUsbEp1Conf) {
            usb_write_conf(value);
            return;
        }
    }
    // This check comes before the feed and config handlers, so a locked write neither feeds nor
    // reconfigures; UART, USB and SPI writes are handled before it and are never locked.
    if (watchdog_locked(address))
        return;  // ignored, as by the protected hardware
    if (address == blocks_.rwdt_feed) {
        // A feed restarts a full period, but only while the RTC watchdog is running.
        if ((value & kRwdtFeed) && rwdt_due_)
            rwdt_due_ = Clock::now() + rwdt_period_;
        return;
    }
    if (const auto timer = mwdt_of(address)) {
        // Stored before mwdt_configured so that it reads the new config.
        registers_[address] = value;
        if (address == blocks_.mwdt_bases[*timer] + kMwdtFeed ||
            address == blocks_.mwdt_bases[*timer] + kMwdtConfig0)
            mwdt_configured(*timer);
        return;
    }
    // The super-watchdog feed records the time and then falls through, so the value is also stored
    // below.
    if (blocks_.swd_conf != 0 && address == blocks_.swd_conf &&
        (value & (1u << blocks_.swd_feed_bit)))
        swd_fed_ = Clock::now();
    if (address == chip_.spi.base + chip_.spi.cmd) {
        spi_command(value);
        return;
    }
    registers_[address] = value;
    // Checked after the store, because rwdt_configured reads both config registers from the map.
    if (address == blocks_.rwdt_config0 || address == blocks_.rwdt_config1)
        rwdt_configured();
}

// The controller runs a command as soon as its bit is written and is idle
// again (CMD reads 0) by the next read.
void PeripheralProgram::spi_command(std::uint32_t value) {
    const SpiRegisters& spi = chip_.spi;
    // Stored so that spi_ sees the command word; it is cleared to 0 after the command runs.
    registers_[spi.base + spi.cmd] = value;
    const std::uint32_t address_register = reg_value(spi.base + spi.addr);
    if (value & kSpiCmdUser) {
        // The opcode is the low byte of USR2: 0x05 reads status, 0x02 programs a page, and 0x03 or
        // 0x0B reads data, as SPI NOR flash defines them.
        const std::uint32_t command = reg_value(spi.base + spi.usr2) & 0xFF;
        if (command == 0x05)
            flash_status_read();
        if (command == 0x02) {
            // A left-aligned address keeps its 24 bits at the top, so 0x12345600 becomes 0x123456.
            note_page_program(spi.address_left_aligned ? address_register >> 8
                                                       : address_register & 0xFFFFFF);
        }
        if ((command == 0x03 || command == 0x0B) && spi.miso_dlen) {
            // MISO_DLEN holds the bit count minus one in its low 10 bits: 0xFF gives 256 bits,
            // which is 32 bytes of read time.
            const std::uint32_t bits = (reg_value(spi.base + *spi.miso_dlen) & 0x3FF) + 1;
            add_time(flash_read_cost(bits / 8));
        }
        spi_.run_user_command(registers_);
    } else if (value != 0) {
        if (value & kSpiCmdPageProgram)
            note_page_program(address_register & 0xFFFFFF);
        // A built-in read takes its byte count from the top 8 bits of the address register.
        if (value & kSpiCmdRead)
            add_time(flash_read_cost(address_register >> 24));
        if (value & kSpiCmdReadStatus)
            flash_status_read();
        spi_.run_builtin_command(registers_, value);
    }
    registers_[spi.base + spi.cmd] = 0;
}

void PeripheralProgram::apply_uart_divider() {
    const std::uint32_t value = reg_value(blocks_.uart0 + kUartClkdiv);
    std::uint32_t clock = chip_.uart_clock_hz;
    if (blocks_.uart_clk_conf) {
        // Bits 12 to 19 of the clock config hold the source divisor minus one.
        const std::uint32_t divide_by = ((reg_value(*blocks_.uart_clk_conf) >> 12) & 0xFF) + 1;
        clock = blocks_.uart_source_hz / divide_by;
    }
    // The integer divider is shifted left by 4 and the 4 fraction bits at bit 20 fill the low
    // nibble, so the divider is in sixteenths. An integer part of 69 with a fraction of 10 gives
    // 69 * 16 + 10 = 1114.
    set_uart_divider(clock, (value & blocks_.uart_divider_mask) << 4 | ((value >> 20) & 0xF));
}

// ---- watchdogs ----

bool PeripheralProgram::watchdog_locked(std::uint32_t address) const {
    const auto unlocked = [&](std::uint32_t protect, std::uint32_t key) {
        // A watchdog is writable only while its protect register holds exactly the key.
        return reg_value(protect) == key;
    };
    if (const auto timer = mwdt_of(address))
        return !unlocked(blocks_.mwdt_bases[*timer] + kMwdtWprotect, kWatchdogKey);
    // The RTC watchdog's range runs from config0 up to and including its feed register.
    if (blocks_.rwdt_config0 != 0 && address >= blocks_.rwdt_config0 &&
        address <= blocks_.rwdt_feed)
        return !unlocked(blocks_.rwdt_wprotect, kWatchdogKey);
    // The super watchdog is guarded by its own protect register and key.
    if (blocks_.swd_conf != 0 && address == blocks_.swd_conf)
        return !unlocked(blocks_.swd_wprotect, blocks_.swd_key);
    return false;
}

// A new configuration counts from the write that makes it.
void PeripheralProgram::rwdt_configured() {
    // The deadline is cleared first, so a disabled or half-set configuration leaves no deadline.
    rwdt_due_.reset();
    if (blocks_.rwdt_config0 == 0)
        return;
    const std::uint32_t config = reg_value(blocks_.rwdt_config0);
    // The timer runs only when bit 31 enables it and the stage-0 action is not zero.
    if (!(config & kWatchdogEnable) || ((config >> kRwdtStage0Shift) & 0x7) == 0)
        return;
    // CONFIG1 holds slow-clock ticks, turned into microseconds by ticks * 1000000 / slow_clock_hz.
    // For example, 150000 ticks at 150000 Hz gives 1 s.
    const std::uint64_t ticks = reg_value(blocks_.rwdt_config1);
    rwdt_period_ = std::chrono::duration_cast<Clock::duration>(
        std::chrono::microseconds(ticks * 1'000'000 / blocks_.slow_clock_hz));
    rwdt_due_ = Clock::now() + rwdt_period_;
}

void PeripheralProgram::mwdt_configured(std::size_t timer) {
    const std::uint32_t config = reg_value(blocks_.mwdt_bases[timer] + kMwdtConfig0);
    // Unlike the RTC watchdog, the period comes from settings_.watchdog_timeout and not from the
    // timer's registers.
    const bool runs = (config & kWatchdogEnable) && ((config >> kMwdtStage0Shift) & 0x3) != 0;
    mwdt_due_[timer].reset();
    if (runs)
        mwdt_due_[timer] = Clock::now() + settings_.watchdog_timeout;
}

void PeripheralProgram::check_watchdogs() {
    const auto now = Clock::now();
    // Each expired watchdog calls halt with its own reason.
    if (rwdt_due_ && now > *rwdt_due_)
        halt("RTC watchdog reset");
    for (const auto& due : mwdt_due_) {
        if (due && now > *due)
            halt("main-timer watchdog reset");
    }
    // Over USB-Serial/JTAG the ROM leaves the super watchdog armed.
    const bool swd_armed = settings_.usb_serial_jtag && blocks_.swd_conf != 0 &&
                           !(reg_value(blocks_.swd_conf) & (1u << blocks_.swd_auto_feed_bit));
    // Measured from the last feed, or from construction if there has been none.
    if (swd_armed && now - swd_fed_ > settings_.watchdog_timeout)
        halt("super watchdog reset");
}

}  // namespace vchip
