#include "sim/program_runner.h"

#include <algorithm>
#include <cstdio>

namespace vchip {

namespace {

using std::chrono::microseconds;
using std::chrono::milliseconds;

constexpr std::size_t kUartFifoDepth = 128;
constexpr std::uint32_t kUsbWrDone = 1u << 0;
constexpr std::uint32_t kUsbInFree = 1u << 1;
constexpr std::uint32_t kUsbOutAvail = 1u << 2;
constexpr std::size_t kUsbPacket = 64;
constexpr std::uint64_t kInstructionsPerCheck = 2000;
constexpr std::uint64_t kInstructionsPerSlice = 400'000;
constexpr microseconds kIdleWait{2000};
constexpr milliseconds kStreamGap{20};
constexpr microseconds kShortestWait{300};
constexpr milliseconds kRecentFlashWork{1};
// A program that looked at an empty receive FIFO this often in a row, with
// nothing sent in between, is waiting for the host.
constexpr int kPollsBeforeWaiting = 32;
constexpr microseconds kSleepThreshold{2000};
// A program polls its receive FIFO in every wait; looking at the line (a
// system call) each time would take most of the simulator's time. Nine
// characters at 921600 baud arrive in this time; the FIFO holds 128.
constexpr microseconds kLineLookInterval{100};
// Flash work at least this long is slept through; sleeps end this soon to
// look at the line again.
constexpr microseconds kLongFlashWork{2000};
constexpr microseconds kLongestFlashSleep{20000};

}  // namespace

ProgramRunner::ProgramRunner(const ChipProfile& chip, FlashMemory& flash,
                             std::map<std::uint32_t, std::uint32_t> registers, ProgramLink& link,
                             ProgramSettings settings, std::uint32_t uart_count_mask)
    : chip_(chip),
      flash_(flash),
      registers_(std::move(registers)),
      settings_(settings),
      spi_(chip.spi, flash, settings.model_timing),
      link_(link),
      uart_count_mask_(uart_count_mask),
      uart_baud_(settings.uart_baud) {}

void ProgramRunner::halt(const std::string& reason) {
    if (!halted_)
        halt_reason_ = reason;
    halted_ = true;
}

ProgramRunner::Outcome ProgramRunner::run_slice() {
    for (std::uint64_t done = 0; done < kInstructionsPerSlice; done += kInstructionsPerCheck) {
        if (halted_ || client_gone_)
            break;
        const auto started = Clock::now();
        const std::uint64_t before = instructions();
        const bool running = run_processor(kInstructionsPerCheck);
        charge_compute(instructions() - before, Clock::now() - started);
        if (!running)
            break;
        check_watchdogs();
        if (time_debt_ >= kSleepThreshold) {
            flush_uart();
            if (!link_.pause(time_debt_))
                client_gone_ = true;
            time_debt_ = microseconds{0};
        }
    }
    flush_uart();
    if (client_gone_)
        return Outcome::kClientGone;
    return halted_ ? Outcome::kHalted : Outcome::kRunning;
}

void ProgramRunner::sleep(microseconds duration) {
    flush_uart();
    // The link may cut the pause short (its line still busy with what was
    // sent): chip time follows what passed.
    const auto start = Clock::now();
    if (!link_.pause(duration))
        client_gone_ = true;
    idled(std::chrono::duration_cast<microseconds>(Clock::now() - start));
}

void ProgramRunner::wait_out_flash_work() {
    if (Clock::now() < spi_.busy_until())
        found_nothing_yet();
    const auto busy_for =
        std::chrono::duration_cast<microseconds>(spi_.busy_until() - Clock::now());
    if (busy_for >= kLongFlashWork)
        sleep(std::min(busy_for, kLongestFlashSleep));
}

// Looks at the same thing this close together are a polling loop.
void ProgramRunner::found_nothing_yet() {
    constexpr std::uint64_t kPollingLoop = 400;
    const std::uint64_t now = instructions();
    if (last_wait_ && now - *last_wait_ <= kPollingLoop)
        waiting_instructions_ += now - *last_wait_;
    last_wait_ = now;
}

// One instruction a cycle: what the chip would have taken beyond what the
// interpreter did becomes modelled time. A polling loop is not charged: the
// time the wait takes passes anyway.
void ProgramRunner::charge_compute(std::uint64_t instructions_run, Clock::duration took) {
    const std::uint64_t waiting = std::min(waiting_instructions_, instructions_run);
    waiting_instructions_ = 0;
    if (processor_hz_ == 0 || instructions_run == 0)
        return;
    const std::uint64_t working = instructions_run - waiting;
    const double chip_us = static_cast<double>(working) * 1e6 / processor_hz_;
    const double took_us = std::chrono::duration<double, std::micro>(took).count() *
                           static_cast<double>(working) / static_cast<double>(instructions_run);
    if (chip_us > took_us)
        compute_debt_us_ += chip_us - took_us;
    if (compute_debt_us_ >= 1) {
        const auto whole = static_cast<std::int64_t>(compute_debt_us_);
        add_debt(microseconds(whole));
        compute_debt_us_ -= static_cast<double>(whole);
    }
}

// Time spent on work the program asked for (a flash read, a delay) is no
// waiting: the console looks that follow count towards an idle wait afresh.
void ProgramRunner::add_time(microseconds time) {
    idle_polls_ = 0;
    add_debt(time);
}

void ProgramRunner::add_debt(microseconds time) {
    if (settings_.model_timing)
        time_debt_ += time;
}

// ---- UART0 ----

std::uint32_t ProgramRunner::uart_pop() {
    if (uart_rx_.empty())
        return 0;  // an empty FIFO reads 0 and pops nothing
    const std::uint32_t value = uart_rx_.front();
    uart_rx_.pop_front();
    return value;
}

void ProgramRunner::uart_push(std::uint8_t byte) {
    idle_polls_ = 0;
    if (!settings_.usb_serial_jtag && !settings_.usb_otg)
        uart_tx_.push_back(byte);
    if (uart_tx_.size() >= kUartFifoDepth)
        flush_uart();
}

void ProgramRunner::set_uart_divider(std::uint32_t clock_hz, std::uint32_t divider16) {
    if (divider16 == 0 || clock_hz == 0)
        return;
    flush_uart();
    uart_baud_ =
        static_cast<std::uint32_t>((std::uint64_t{clock_hz} * 16 + divider16 / 2) / divider16);
    link_.set_baud(uart_baud_);
}

// ---- USB-Serial/JTAG ----

std::uint32_t ProgramRunner::usb_pop() {
    if (usb_out_.empty())
        return 0;
    const std::uint32_t value = usb_out_.front();
    usb_out_.pop_front();
    return value;
}

std::uint32_t ProgramRunner::usb_conf() {
    if (usb_out_.empty())
        look_at_line();
    if (usb_out_.empty() && !usb_in_busy_ && ++idle_polls_ > kPollsBeforeWaiting)
        wait_for_input();
    // What arrived meanwhile ends the idling: the program's next looks are
    // its work, not more waiting.
    if (!usb_out_.empty() || usb_in_busy_)
        idle_polls_ = 0;
    if (usb_out_.empty())
        found_nothing_yet();
    const std::uint32_t value =
        (usb_in_busy_ ? 0 : kUsbInFree) | (usb_out_.empty() ? 0 : kUsbOutAvail);
    usb_in_busy_ = false;  // the host has fetched the packet by the next look
    return value;
}

void ProgramRunner::usb_push(std::uint8_t byte) {
    idle_polls_ = 0;
    if (usb_in_busy_)
        return;  // no room: the byte is lost
    usb_packet_.push_back(byte);
    if (usb_packet_.size() == kUsbPacket)
        usb_packet_done();
}

void ProgramRunner::usb_write_conf(std::uint32_t value) {
    if ((value & kUsbWrDone) && !usb_in_busy_)
        usb_packet_done();
}

// A packet of exactly 64 bytes does not end a transfer: the host's driver
// waits for a shorter (possibly empty) one before handing the data over.
void ProgramRunner::usb_packet_done() {
    const bool full = usb_packet_.size() == kUsbPacket;
    usb_transfer_.insert(usb_transfer_.end(), usb_packet_.begin(), usb_packet_.end());
    usb_packet_.clear();
    usb_in_busy_ = true;
    if (!full) {
        link_.send(usb_transfer_);
        usb_transfer_.clear();
    }
}

// ---- serial line ----

bool line_rates_agree(std::uint32_t uart_baud, std::uint32_t line_baud) {
    if (line_baud == 0)
        return true;
    const double ratio = static_cast<double>(uart_baud) / line_baud;
    return ratio >= 0.97 && ratio <= 1.03;
}

bool ProgramRunner::line_garbled() {
    return !settings_.usb_serial_jtag && !line_rates_agree(uart_baud_, link_.host_baud());
}

void ProgramRunner::take_input(microseconds wait) {
    Bytes received;
    if (!link_.receive(received, wait)) {
        client_gone_ = true;
        return;
    }
    if (received.empty() || settings_.usb_otg)
        return;
    if (settings_.usb_serial_jtag) {
        usb_out_.insert(usb_out_.end(), received.begin(), received.end());
        return;
    }
    const bool garbled = line_garbled();
    if (garbled) {
        for (auto& byte : received)
            byte = static_cast<std::uint8_t>(byte ^ 0xA5);
    }
    if (!settings_.model_timing) {
        uart_rx_.insert(uart_rx_.end(), received.begin(), received.end());
        return;
    }
    // Each byte reaches the FIFO one character time after the one before.
    // Bytes read just after the line went quiet most likely followed on at
    // once: they continue the stream rather than start a new one.
    const auto now = Clock::now();
    const auto character = std::chrono::duration_cast<Clock::duration>(
        std::chrono::duration<double>(10.0 / uart_baud_));
    if (now - line_free_at_ > kStreamGap)
        line_free_at_ = now;
    for (std::uint8_t byte : received) {
        line_free_at_ += character;
        line_.push_back({byte, line_free_at_});
    }
    move_arrived_bytes();
}

void ProgramRunner::look_at_line() {
    const auto now = Clock::now();
    if (now - last_line_look_ < kLineLookInterval)
        return;
    last_line_look_ = now;
    take_input(microseconds{0});
}

void ProgramRunner::move_arrived_bytes() {
    if (line_.empty())
        return;
    const auto now = Clock::now();
    while (!line_.empty() && line_.front().at <= now) {
        // A full FIFO would lose the byte on the chip. Here it is kept and
        // counted: this thread shares its processor with others, and a
        // pause of a millisecond or two is the simulator's, not the
        // program's.
        if (uart_rx_.size() >= kUartFifoDepth)
            ++overruns_;
        uart_rx_.push_back(line_.front().byte);
        line_.pop_front();
    }
}

// Nothing to read: the program is waiting for the host (or for the flash,
// polling between its status reads). Wait instead of spinning.
void ProgramRunner::wait_for_input() {
    auto wait = kIdleWait;
    const auto now = Clock::now();
    if (!line_.empty()) {
        wait = std::min(wait, std::chrono::duration_cast<microseconds>(line_.front().at - now));
    }
    // A program polling the flash may see it finish between its status read
    // and this look at the FIFO: a flash busy until just now means no sleep.
    const auto flash_idle_at = spi_.busy_until();
    if (flash_idle_at > now - kRecentFlashWork) {
        wait =
            std::min(wait, std::max(microseconds{0},
                                    std::chrono::duration_cast<microseconds>(flash_idle_at - now)));
    }
    flush_uart();
    // A wait shorter than the system's timer would oversleep: keep polling.
    if (wait < kShortestWait) {
        take_input(microseconds{0});
        return;
    }
    take_input(wait);
    idled(std::chrono::duration_cast<microseconds>(Clock::now() - now));
}

// The transmit FIFO reads empty: what the program writes leaves in chunks,
// paced by the line, whenever it waits or the chunk is full.
std::uint32_t ProgramRunner::uart_rx_count() {
    move_arrived_bytes();
    // Ask the line only when nothing is on its way: a system call per
    // status read would dominate the run time.
    if (settings_.model_timing ? line_.empty() : uart_rx_.empty())
        look_at_line();
    if (uart_rx_.empty() && !settings_.usb_serial_jtag && ++idle_polls_ > kPollsBeforeWaiting)
        wait_for_input();
    // What arrived meanwhile ends the idling: the program's next looks are
    // its work, not more waiting.
    if (!uart_rx_.empty() || settings_.usb_serial_jtag)
        idle_polls_ = 0;
    if (uart_rx_.empty())
        found_nothing_yet();
    return static_cast<std::uint32_t>(std::min<std::size_t>(uart_rx_.size(), uart_count_mask_));
}

void ProgramRunner::flush_uart() {
    if (uart_tx_.empty())
        return;
    if (line_garbled()) {
        for (auto& byte : uart_tx_)
            byte = static_cast<std::uint8_t>(byte ^ 0x5A);
    }
    link_.send(uart_tx_);
    uart_tx_.clear();
}

}  // namespace vchip
