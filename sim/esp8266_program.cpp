#include "sim/esp8266_program.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "sim/flash_timing.h"

namespace vchip {

namespace {

constexpr std::uint32_t kDramBase = 0x3FFE8000;
constexpr std::uint32_t kDramSize = 0x18000;
constexpr std::uint32_t kIramBase = 0x40100000;
constexpr std::uint32_t kIramSize = 0x10000;
constexpr std::uint32_t kRomBegin = 0x40000000;
constexpr std::uint32_t kRomEnd = 0x40010000;
constexpr std::uint8_t kLeftoverByte = 0xA5;
constexpr std::uint32_t kDportBegin = 0x3FF00000;
constexpr std::uint32_t kDportEnd = 0x3FF10000;
constexpr std::uint32_t kPeripheralsBegin = 0x60000000;
constexpr std::uint32_t kPeripheralsEnd = 0x60002000;

constexpr std::uint32_t kUart0 = 0x60000000;
constexpr std::uint32_t kUartFifo = kUart0 + 0x00;
constexpr std::uint32_t kUartClkdiv = kUart0 + 0x14;
constexpr std::uint32_t kUartStatus = kUart0 + 0x1C;
constexpr std::uint32_t kUartClkdivMask = 0xFFFFF;  // integer only, no fraction
constexpr std::uint32_t kUartCountMask = 0xFF;

constexpr std::uint32_t kWatchdogControl = 0x60000900;
constexpr std::uint32_t kWatchdogFeed = 0x60000914;
constexpr std::uint32_t kWatchdogEnable = 1u << 0;
constexpr std::uint32_t kWatchdogFeedValue = 0x73;

constexpr std::uint32_t kSpiCmdUser = 1u << 18;
constexpr std::uint32_t kSpiCmdRead = 1u << 31;
constexpr std::uint32_t kSpiCmdReadStatus = 1u << 27;
constexpr std::uint32_t kSpiCmdPageProgram = 1u << 25;

// ROM routines (ets_delay_us, software_reset) and the place in the ROM's
// main a program returns to so that the ROM boots the flash.
constexpr std::uint32_t kRomDelayMicroseconds = 0x40002ECC;
constexpr std::uint32_t kRomSoftwareReset = 0x4000264C;
constexpr std::uint32_t kRomMainAfterLoader = 0x400010A8;

// Where the ROM's call of the entry returns to (not known: some ROM
// address, never run here) and its stack pointer (near the top of data RAM,
// exact value not known).
constexpr std::uint32_t kEntryReturn = 0x40001C00;
constexpr std::uint32_t kEntryStack = 0x3FFFFF00;
constexpr std::uint32_t kEntryPs = 0x20;

}  // namespace

std::unique_ptr<GuestMemory> Esp8266Program::make_memory() {
    auto memory = std::make_unique<GuestMemory>(std::vector<GuestMemory::Region>{
        {kDramBase, kDramSize, 0, false},
        {kIramBase, kIramSize, kDramSize, true},
    });
    // Data RAM holds what the ROM and earlier programs left, not zeroes: a
    // program that relies on its .bss being zero without clearing it fails
    // here as on the chip.
    std::memset(memory->at(*memory->index_of(kDramBase, kDramSize)), kLeftoverByte, kDramSize);
    return memory;
}

Esp8266Program::Esp8266Program(const ChipProfile& chip, GuestMemory& memory, FlashMemory& flash,
                               std::map<std::uint32_t, std::uint32_t> registers, ProgramLink& link,
                               ProgramSettings settings, std::uint32_t entry)
    : ProgramRunner(chip, flash, std::move(registers), link, settings, kUartCountMask),
      memory_(memory),
      cpu_(*this, entry),
      watchdog_cycles_(static_cast<std::uint64_t>(settings.watchdog_timeout.count()) *
                       (kCpuHz / 1000)) {
    cpu_.set_reg(0, kEntryReturn);
    cpu_.set_reg(1, kEntryStack);
    cpu_.set_special(XtensaCpu::kPs, kEntryPs);
    registers_[kWatchdogControl] |= kWatchdogEnable;
    set_processor_clock(kCpuHz);
}

bool Esp8266Program::run_processor(std::uint64_t count) {
    const XtensaCpu::State state = cpu_.run(count);
    if (state == XtensaCpu::State::kRunning)
        return true;
    char reason[96];
    std::snprintf(reason, sizeof reason, "%s at pc 0x%08X", cpu_.fault_reason(), cpu_.pc());
    halt(reason);
    return false;
}

void Esp8266Program::check_watchdogs() {
    if ((reg_value(kWatchdogControl) & kWatchdogEnable) &&
        cpu_.cycles() - watchdog_fed_at_ > watchdog_cycles_)
        halt("hardware watchdog reset");
}

// The core's clock runs on while the program waits for the host.
void Esp8266Program::idled(std::chrono::microseconds duration) {
    cpu_.add_cycles(static_cast<std::uint64_t>(duration.count()) * (kCpuHz / 1'000'000));
}

// ---- memory map ----

XtensaBus::CodeWindow Esp8266Program::code_window() {
    return {kIramBase, kIramSize, memory_.at(*memory_.index_of(kIramBase, kIramSize))};
}

XtensaBus::DataWindow Esp8266Program::data_window() {
    return {kDramBase, kDramSize, memory_.at(*memory_.index_of(kDramBase, kDramSize))};
}

bool Esp8266Program::fetch(std::uint32_t address, std::uint32_t& bytes) {
    if (address - kIramBase >= kIramSize)
        return false;
    bytes = 0;
    for (std::uint32_t i = 0; i < 3 && address + i - kIramBase < kIramSize; ++i)
        bytes |= std::uint32_t{*memory_.at(*memory_.index_of(address + i, 1))} << (8 * i);
    return true;
}

bool Esp8266Program::load(std::uint32_t address, int bytes, std::uint32_t& value) {
    if (const auto in_ram = memory_.load(address, bytes, value))
        return *in_ram;
    if (bytes != 4)
        return false;
    if (address >= kPeripheralsBegin && address < kPeripheralsEnd)
        return load_register(address, value);
    // eFuse words and ROM data read as the ROM loader's registers hold them.
    if ((address >= kDportBegin && address < kDportEnd) ||
        (address >= kRomBegin && address < kRomEnd)) {
        value = reg_value(address);
        return true;
    }
    return false;
}

bool Esp8266Program::store(std::uint32_t address, int bytes, std::uint32_t value) {
    if (const auto in_ram = memory_.store(address, bytes, value))
        return *in_ram;
    if (bytes != 4)
        return false;
    if ((address >= kPeripheralsBegin && address < kPeripheralsEnd) ||
        (address >= kDportBegin && address < kDportEnd))
        return store_register(address, value);
    return false;
}

// ---- registers ----

bool Esp8266Program::load_register(std::uint32_t address, std::uint32_t& value) {
    switch (address) {
        case kUartFifo:
            value = uart_pop();
            return true;
        case kUartStatus:  // RX count [7:0]; the TX count [23:16] reads 0: bytes leave at once
            value = uart_rx_count();
            return true;
        case kWatchdogFeed:
            value = 0;
            return true;
        default:
            value = reg_value(address);
            return true;
    }
}

bool Esp8266Program::store_register(std::uint32_t address, std::uint32_t value) {
    switch (address) {
        case kUartFifo:
            uart_push(static_cast<std::uint8_t>(value));
            return true;
        case kUartClkdiv:
            registers_[address] = value;
            set_uart_divider(chip_.uart_clock_hz, (value & kUartClkdivMask) << 4);
            return true;
        case kWatchdogFeed:
            if (value == kWatchdogFeedValue)
                watchdog_fed_at_ = cpu_.cycles();
            return true;
        case kWatchdogControl:
            // Enabling starts a fresh count.
            if ((value & kWatchdogEnable) && !(reg_value(address) & kWatchdogEnable))
                watchdog_fed_at_ = cpu_.cycles();
            registers_[address] = value;
            return true;
        default:
            break;
    }
    if (address == chip_.spi.base + chip_.spi.cmd) {
        spi_command(value);
        return true;
    }
    registers_[address] = value;
    return true;
}

// SPI0 runs a command as soon as its bit is written and is idle again by
// the next read of CMD.
void Esp8266Program::spi_command(std::uint32_t value) {
    const std::uint32_t base = chip_.spi.base;
    registers_[base + chip_.spi.cmd] = value;
    if (value & kSpiCmdUser) {
        const std::uint32_t command = reg_value(base + chip_.spi.usr2) & 0xFF;
        if (command == 0x05)
            wait_out_flash_work();
        if (command == 0x02)
            note_page_program((reg_value(base + chip_.spi.addr) >> 8) & 0xFFFFFF);
        if (command == 0x03 || command == 0x0B) {
            const std::uint32_t bits = ((reg_value(base + chip_.spi.usr1) >> 8) & 0x1FF) + 1;
            add_time(flash_timing::bus_read_time(bits / 8));
        }
        spi_.run_user_command(registers_);
    } else if (value != 0) {
        const std::uint32_t address = reg_value(base + chip_.spi.addr);
        if (value & kSpiCmdPageProgram)
            note_page_program(address & 0xFFFFFF);
        if (value & kSpiCmdRead)
            add_time(flash_timing::bus_read_time(address >> 24));
        if (value & kSpiCmdReadStatus)
            wait_out_flash_work();
        spi_.run_builtin_command(registers_, value);
    }
    registers_[base + chip_.spi.cmd] = 0;
}

// ---- ROM ----

// The few ROM routines whose effect the model knows; any other ROM
// address halts the chip, naming it.
bool Esp8266Program::call_native(std::uint32_t address, std::array<std::uint32_t, 16>& a) {
    switch (address) {
        case kRomDelayMicroseconds:
            cpu_.add_cycles(std::uint64_t{a[2]} * (kCpuHz / 1'000'000));
            add_time(std::chrono::microseconds(a[2]));
            return true;
        case kRomSoftwareReset:
            halt("software reset");
            return false;
        case kRomMainAfterLoader:
            halt("returned into the ROM, which boots from flash (not modelled)");
            return false;
        default:
            break;
    }
    if (address >= kRomBegin && address < kRomEnd) {
        char reason[96];
        std::snprintf(reason, sizeof reason, "call into the ROM at 0x%08X, which is not modelled",
                      address);
        halt(reason);
    }
    return false;
}

}  // namespace vchip
