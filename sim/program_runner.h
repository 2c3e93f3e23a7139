#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <map>
#include <optional>
#include <string>

#include "sim/chip_profile.h"
#include "sim/flash_memory.h"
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
    // The host is on the USB-OTG port, which the ROM serves from interrupts
    // with its own (windowed) code: a program that masks them, as a RAM
    // flasher does, neither hears the host nor reaches it.
    bool usb_otg = false;
    std::uint32_t uart_baud = 115200;
    // How long the watchdogs the ROM left armed take to reset the chip.
    std::chrono::milliseconds watchdog_timeout{3000};
};

// A chip running the code MEM_END jumped to, whatever its processor: the
// serial line (UART0 with its receive FIFO, paced at the line rate with
// timing modelled, and USB-Serial/JTAG), the modelled time the program
// spends, the flash behind the SPI controller, and the outcome. Each
// processor's machine (RiscvProgram, XtensaProgram, Esp8266Program) adds its
// memory map, registers, watchdogs and ROM routines. Anything the chip would not survive
// (an illegal instruction, an access where nothing answers, a watchdog
// biting) halts it: the chip goes silent, as a real one that crashed.
class ProgramRunner {
  public:
    enum class Outcome { kRunning, kHalted, kClientGone };

    virtual ~ProgramRunner() = default;

    // Runs for a while (a few milliseconds at most, idle waits included).
    Outcome run_slice();
    const std::string& halt_reason() const { return halt_reason_; }
    // Flash address of the program's first page program, if any.
    std::optional<std::uint32_t> first_programmed() const { return first_programmed_; }
    // Erase and program time the flash has been modelled to spend for it.
    std::chrono::microseconds flash_work() const { return spi_.modelled_work(); }
    // Bytes that reached a full receive FIFO (kept, not lost: see
    // move_arrived_bytes).
    std::uint64_t receive_overruns() const { return overruns_; }

  protected:
    ProgramRunner(const ChipProfile& chip, FlashMemory& flash,
                  std::map<std::uint32_t, std::uint32_t> registers, ProgramLink& link,
                  ProgramSettings settings, std::uint32_t uart_count_mask);

    // Runs up to `count` instructions; false when the processor stopped
    // (after calling halt()).
    virtual bool run_processor(std::uint64_t count) = 0;
    virtual void check_watchdogs() = 0;
    // The program waited `duration` for the host with nothing to do.
    virtual void idled(std::chrono::microseconds duration) { (void)duration; }

    // The processor's clock: a program computes no faster than its chip,
    // however fast the interpreter runs. 0 (the RISC-V machines, whose ROM
    // routines run natively anyway): what the interpreter takes.
    void set_processor_clock(std::uint32_t hz) { processor_hz_ = hz; }
    // Instructions the processor has run (for charging its clock).
    virtual std::uint64_t instructions() const { return 0; }

    void halt(const std::string& reason);
    // The program does nothing else for `duration` (a wait it would spend
    // polling): the line is flushed, chip time and wall time pass.
    void sleep(std::chrono::microseconds duration);
    bool halted() const { return halted_; }
    // Modelled time of work the program asked for (a flash read, a delay).
    void add_time(std::chrono::microseconds time);
    // A program polling the status of a flash busy for a while sleeps
    // instead of spinning: its cycle counter then follows the wall clock, as
    // on the chip, rather than the interpreter's pace, and time limits it
    // counts in cycles mean what they say.
    void wait_out_flash_work();
    void note_page_program(std::uint32_t flash_address) {
        if (!first_programmed_)
            first_programmed_ = flash_address;
    }

    // UART0 as the program reads and writes it.
    std::uint32_t uart_pop();
    void uart_push(std::uint8_t byte);
    std::uint32_t uart_rx_count();  // waits a little when the program only polls
    // The UART now divides `clock_hz` by divider16 / 16.
    void set_uart_divider(std::uint32_t clock_hz, std::uint32_t divider16);

    // USB-Serial/JTAG's endpoint 1 and its configuration register.
    std::uint32_t usb_pop();
    std::uint32_t usb_conf();
    void usb_push(std::uint8_t byte);
    void usb_write_conf(std::uint32_t value);

    std::uint32_t reg_value(std::uint32_t address) const {
        const auto found = registers_.find(address);
        return found == registers_.end() ? 0 : found->second;
    }

    const ChipProfile& chip_;
    FlashMemory& flash_;
    std::map<std::uint32_t, std::uint32_t> registers_;
    ProgramSettings settings_;
    SpiFlashController spi_;

  private:
    void take_input(std::chrono::microseconds wait);
    // take_input() without waiting, at most once per short interval.
    void look_at_line();
    void move_arrived_bytes();
    void wait_for_input();
    void flush_uart();
    bool line_garbled();
    void usb_packet_done();
    void charge_compute(std::uint64_t instructions, std::chrono::steady_clock::duration took);
    // The program found the FIFO empty or the flash busy.
    void found_nothing_yet();
    // Modelled time the program owes, however it was spent.
    void add_debt(std::chrono::microseconds time);

    ProgramLink& link_;
    std::uint32_t uart_count_mask_;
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

    std::chrono::microseconds time_debt_{0};
    std::uint32_t processor_hz_ = 0;
    double compute_debt_us_ = 0;
    // Instructions spent looking again and again at an empty receive FIFO
    // or a busy flash: they only wait, and the interpreter runs many more of
    // them than the chip would in the time the wait takes.
    std::optional<std::uint64_t> last_wait_;
    std::uint64_t waiting_instructions_ = 0;
};

}  // namespace vchip
