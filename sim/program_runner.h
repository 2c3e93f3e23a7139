#pragma once

#include <zlib.h>

#include <QCryptographicHash>
#include <array>
#include <chrono>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "sim/chip_profile.h"
#include "sim/flash_memory.h"
#include "sim/guest_memory.h"
#include "sim/riscv_cpu.h"
#include "sim/slip.h"
#include "sim/spi_flash_controller.h"

namespace vchip {

// The serial line as the running program sees it, provided by the chip.
class ProgramLink {
  public:
    virtual ~ProgramLink() = default;
    // Appends what the host has sent, waiting up to `wait` for the first
    // byte. False when the client has gone or the chip is stopping.
    virtual bool receive(Bytes& into, std::chrono::microseconds wait) = 0;
    virtual void send(const Bytes& bytes) = 0;
    // The chip's UART now runs at `baud`.
    virtual void set_baud(std::uint32_t baud) = 0;
    // The rate the host's port is set to, 0 when unknown.
    virtual std::uint32_t host_baud() = 0;
    // Models time the chip spends; false when stopping.
    virtual bool pause(std::chrono::microseconds duration) = 0;
};

// Whether a UART at `uart_baud` reads a line the other end drives at
// `line_baud` (0: not known): a few percent apart still samples right.
bool line_rates_agree(std::uint32_t uart_baud, std::uint32_t line_baud);

struct ProgramSettings {
    bool model_timing = false;  // bytes reach the UART receive FIFO at the line rate
    bool usb_serial_jtag = false;
    std::uint32_t uart_baud = 115200;
    // How long the watchdogs the ROM left armed take to reset the chip.
    std::chrono::milliseconds watchdog_timeout{3000};
};

// A RISC-V chip running the code MEM_END jumped to: the processor, its SRAM,
// UART0, USB-Serial/JTAG, SPI1 in front of the flash, the watchdogs, other
// registers as the ROM loader left them, and the ROM routines the program may
// call, run natively. Anything the chip would not survive (an illegal
// instruction, an access where nothing answers, a watchdog biting) halts it:
// the chip goes silent, as a real one that crashed.
class ProgramRunner : private RiscvBus {
  public:
    enum class Outcome { kRunning, kHalted, kClientGone };

    ProgramRunner(const ChipProfile& chip, GuestMemory& memory, FlashMemory& flash,
                  std::map<std::uint32_t, std::uint32_t> registers, ProgramLink& link,
                  ProgramSettings settings, std::uint32_t entry);
    ~ProgramRunner() override;

    // Runs for a while (a few milliseconds at most, idle waits included).
    Outcome run_slice();
    const std::string& halt_reason() const { return halt_reason_; }
    // Flash address of the program's first page program, if any.
    std::optional<std::uint32_t> first_programmed() const { return first_programmed_; }
    // Bytes that reached a full receive FIFO (kept, not lost: see above).
    std::uint64_t receive_overruns() const { return overruns_; }

  private:
    CodeWindow code_window() override;
    bool fetch(std::uint32_t address, std::uint16_t& half) override;
    bool load(std::uint32_t address, int bytes, std::uint32_t& value) override;
    bool store(std::uint32_t address, int bytes, std::uint32_t value) override;
    bool call_native(std::uint32_t address, std::array<std::uint32_t, 32>& registers) override;

    bool load_register(std::uint32_t address, std::uint32_t& value);
    bool store_register(std::uint32_t address, std::uint32_t value);
    bool watchdog_locked(std::uint32_t address) const;
    void check_watchdogs();
    void halt(const std::string& reason);

    void take_input(std::chrono::microseconds wait);
    // take_input() without waiting, at most once per short interval.
    void look_at_line();
    void move_arrived_bytes();
    void wait_for_input();
    std::uint32_t uart_status();
    void flush_uart();
    void apply_uart_divider();
    bool line_garbled();
    void usb_packet_done();
    void add_time(std::chrono::microseconds time);

    std::uint8_t* guest(std::uint32_t address, std::uint32_t length);
    bool md5_routine(RomRoutine routine, std::array<std::uint32_t, 32>& x);
    bool tinfl(std::array<std::uint32_t, 32>& x);

    const ChipProfile& chip_;
    const RiscvProfile& layout_;
    GuestMemory& memory_;
    FlashMemory& flash_;
    std::map<std::uint32_t, std::uint32_t> registers_;
    ProgramLink& link_;
    ProgramSettings settings_;
    SpiFlashController spi_;
    RiscvCpu cpu_;
    std::string halt_reason_;
    bool halted_ = false;
    bool client_gone_ = false;

    using Clock = std::chrono::steady_clock;
    struct Arriving {
        std::uint8_t byte;
        Clock::time_point at;
    };
    std::deque<Arriving> line_;  // bytes on their way at the line rate
    std::deque<std::uint8_t> uart_rx_;
    Bytes uart_tx_;
    std::uint32_t uart_baud_;
    Clock::time_point line_free_at_{};
    std::uint64_t overruns_ = 0;
    Clock::time_point last_line_look_{};
    std::optional<std::uint32_t> first_programmed_;
    int idle_polls_ = 0;

    std::deque<std::uint8_t> usb_out_;
    Bytes usb_packet_;
    Bytes usb_transfer_;  // full packets the host driver holds until a short one
    bool usb_in_busy_ = false;

    Clock::time_point rwdt_fed_;
    Clock::time_point swd_fed_;
    std::chrono::microseconds time_debt_{0};

    std::map<std::uint32_t, std::unique_ptr<QCryptographicHash>> md5_;
    std::map<std::uint32_t, std::unique_ptr<z_stream>> inflaters_;
};

}  // namespace vchip
