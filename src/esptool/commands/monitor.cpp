#include <array>
#include <chrono>
#include <memory>
#include <optional>
#include <string_view>
#include <thread>

#include "crash_decoder/crash_lines.h"
#include "crash_decoder/elf_symbols.h"
#include "esptool/commands/commands.h"
#include "esptool/commands/hints.h"
#include "esptool/loader/reset.h"
#include "esptool/transport/open_port.h"

namespace esptool {

namespace {

using std::chrono::milliseconds;

// Short enough that a stop request ends the run promptly.
constexpr milliseconds read_slice{100};
constexpr milliseconds pause_between_opens{100};
// A USB board that resets enumerates again within a few seconds.
constexpr std::chrono::seconds return_time_limit{10};
constexpr std::size_t read_capacity = 4096;
// A port that is not back yet.
constexpr std::array<ErrorCategory, 1> not_yet_open = {ErrorCategory::port_unavailable};

bool is_usb_otg(const std::optional<UsbIdentity>& identity) {
    // Espressif's own USB devices other than the USB-Serial/JTAG are the
    // USB-OTG consoles, which want the longer reset pulse.
    return identity && identity->vendor == "303a" && !is_usb_serial_jtag(*identity);
}

class Monitor {
  public:
    Monitor(const ConnectOptions& options, std::ostream& out,
            const std::function<bool()>& stop_requested, const crash_decoder::ElfSymbols* symbols)
        : options_(options),
          out_(out),
          stop_requested_(stop_requested),
          devices_(options.usb_devices ? *options.usb_devices : system_devices_),
          path_(options.port) {
        if (symbols != nullptr) {
            decoder_.emplace(*symbols);
        }
    }

    void run(bool reset) {
        // Known before the open: a board that resets as its port opens may
        // be gone again before it could be asked.
        if (!is_network_port(path_)) {
            identity_ = devices_.identify(path_);
        }
        port_ = open_port(path_, options_.baud);
        release_lines();
        if (!identity_ && !is_network_port(path_)) {
            identity_ = devices_.identify(path_);
        }
        if (reset && !pulse_reset() && !follow_the_board()) {
            return;
        }
        while (!stop_requested_()) {
            if (!pass_on_what_arrives() && !follow_the_board()) {
                return;
            }
        }
    }

  private:
    // False when the port went away during the reset.
    bool pulse_reset() {
        if (!port_->has_modem_lines()) {
            say("WARNING: Chip was NOT reset. Setting RTS/DTR lines is not supported for port '" +
                path_ + "'; press the board's reset button to see it start.");
            return true;
        }
        try {
            ModemLines lines(*port_, out_);
            hard_reset(lines, is_usb_otg(identity_));
            return true;
        } catch (const FatalError& failure) {
            if (failure.category() != ErrorCategory::port_lost) {
                throw;
            }
            return false;
        }
    }

    // False when the port went away.
    bool pass_on_what_arrives() {
        char buffer[read_capacity];
        try {
            const std::size_t count = port_->read(buffer, sizeof buffer, Clock::now() + read_slice);
            if (count > 0) {
                const std::string_view received(buffer, count);
                const std::string shown =
                    decoder_ ? decoder_->feed(received) : std::string(received);
                out_.write(shown.data(), static_cast<std::streamsize>(shown.size()));
                out_.flush();
                ends_line_ = buffer[count - 1] == '\n';
            }
            return true;
        } catch (const FatalError& failure) {
            if (failure.category() != ErrorCategory::port_lost) {
                throw;
            }
            return false;
        }
    }

    // Waits for the board to come back, at its path or, for a USB device,
    // wherever the same device appears. False when stopped meanwhile;
    // throws when it does not come back in time.
    bool follow_the_board() {
        port_.reset();
        say("Waiting for the board to come back...");
        const std::string lost_path = path_;
        const auto deadline = Clock::now() + return_time_limit;
        while (!stop_requested_()) {
            if (reopen()) {
                if (path_ != lost_path) {
                    say("Serial port " + path_);
                }
                return true;
            }
            if (Clock::now() >= deadline) {
                throw FatalError("The board on " + lost_path +
                                     " went away and did not come back "
                                     "within " +
                                     std::to_string(return_time_limit.count()) + " seconds.",
                                 ErrorCategory::port_lost);
            }
            std::this_thread::sleep_for(pause_between_opens);
        }
        return false;
    }

    bool reopen() {
        if (try_open(path_) && (!identity_ || devices_.identify(path_) == identity_)) {
            return true;
        }
        port_.reset();
        if (!identity_) {
            return false;
        }
        for (const std::string& candidate : devices_.ports_of(*identity_)) {
            if (try_open(candidate)) {
                path_ = candidate;
                return true;
            }
        }
        return false;
    }

    bool try_open(const std::string& path) {
        if (!completed_tolerating(not_yet_open, [&] { port_ = open_port(path, options_.baud); })) {
            return false;
        }
        release_lines();
        return true;
    }

    // Opening a port raises DTR and RTS; on a board whose reset follows RTS
    // alone that holds the chip in reset. Both low lets it run, and on the
    // usual two-transistor circuit changing both at once resets nothing.
    void release_lines() {
        completed_tolerating(std::array{ErrorCategory::port_lost}, [&] {
            if (port_->has_modem_lines()) {
                port_->set_dtr_rts(false, false);
            }
        });
    }

    // Our own lines start on a line of their own amid the board's output.
    void say(const std::string& line) {
        out_ << (ends_line_ ? "" : "\n") << line << std::endl;
        ends_line_ = true;
    }

    const ConnectOptions& options_;
    std::ostream& out_;
    const std::function<bool()>& stop_requested_;
    const SysfsUsbDevices system_devices_;
    const UsbDevices& devices_;
    std::string path_;
    std::optional<UsbIdentity> identity_;
    std::unique_ptr<SerialPort> port_;
    bool ends_line_ = true;
    std::optional<crash_decoder::CrashLineDecoder> decoder_;
};

}  // namespace

void monitor(const ConnectOptions& options, const MonitorOptions& monitor, std::ostream& out,
             const std::function<bool()>& stop_requested) {
    run_with_hints([&] {
        if (options.port.empty()) {
            throw FatalError(
                "No serial port given. Pass --port with the board's serial device (for example "
                "/dev/ttyUSB0).",
                ErrorCategory::bad_input);
        }
        // A file that cannot be read stops the run before the port opens.
        std::unique_ptr<crash_decoder::ElfSymbols> symbols;
        if (!monitor.elf.empty()) {
            try {
                symbols = std::make_unique<crash_decoder::ElfSymbols>(monitor.elf);
            } catch (const std::runtime_error& failure) {
                throw FatalError(failure.what(), ErrorCategory::bad_input);
            }
        }
        Monitor(options, out, stop_requested, symbols.get()).run(monitor.reset);
    });
}

}  // namespace esptool
