/*
 * Drives one connection to a chip's serial loader: connect() opens the port, resets and syncs,
 * identifies the chip from its security info or a magic register, reads its description and USB
 * console, prints a header, then raises the baud rate and starts the RAM stub. The loader_ object
 * is rebuilt as a RomLoader on every port opening and replaced by a StubLoader once the stub runs,
 * always over port_, so a loader pointer must not be kept across reopen_port(), resync() or
 * start_stub(). Flags such as flash_attached_ and flash_size_sent_ record flash set-up already
 * sent, which restore_flash_setup() repeats after a reconnect. Register reads and flash queries go
 * through whatever loader_ holds at call time, and finish() performs the chosen after-reset.
 */
#include "esptool/loader/session.h"

#include <QRegularExpression>
#include <algorithm>
#include <array>
#include <bit>
#include <thread>

#include "esptool/base/text_format.h"
#include "esptool/loader/flash_size.h"
#include "esptool/loader/spi_flash.h"
#include "esptool/loader/stub_fit.h"
#include "esptool/loader/watchdogs.h"
#include "esptool/transport/open_port.h"

namespace esptool {

namespace {

// The rate the port opens at for SYNC; attach_port() uses a lower requested rate instead, and
// skips this one for no_reset_no_sync.
constexpr std::uint32_t rom_sync_baud = 115200;
// A port that is not back yet, while waiting for it to return.
constexpr std::array<ErrorCategory, 1> not_yet_open = {ErrorCategory::port_unavailable};
// Each connect attempt tries SYNC five times, 50 ms apart, before the next reset.
constexpr int sync_tries_per_attempt = 5;
constexpr auto pause_between_sync_tries = std::chrono::milliseconds(50);
// reset_reopening() makes at most three passes, pausing 500 ms before each reopen of a vanished
// port.
constexpr int reset_open_attempts = 3;
constexpr auto pause_before_reopening = std::chrono::milliseconds(500);

// Appended as the last line of the connect failure message in sync_with_retries().
const char* const troubleshooting_line =
    "For troubleshooting steps visit: "
    "https://docs.espressif.com/projects/esptool/en/latest/troubleshooting.html";

// esptool's reading of the boot log a chip printed while it did not sync.
std::string boot_log_diagnosis(const QByteArray& log) {
    // Captures the hex value after "boot:"; static, so the pattern is compiled once. A log holding
    // "boot:0x3" yields "0x3".
    static const QRegularExpression boot_mode(QStringLiteral("boot:(0x[0-9a-fA-F]+)"));
    // Latin-1 maps each byte to one character, so line noise cannot make the conversion fail.
    const QString text = QString::fromLatin1(log);
    QRegularExpressionMatch match = boot_mode.match(text);
    // An empty result tells sync_with_retries() to report the loader's own sync error instead.
    if (!match.hasMatch()) {
        return {};
    }
    // The chip says it is in download mode, yet no SYNC reply arrived, so the fault lies in the
    // path back to the host.
    if (text.contains(QStringLiteral("waiting for download"))) {
        return "Download mode successfully detected, but getting no sync reply: The serial TX "
               "path seems to be down.";
    }
    return "Wrong boot mode detected (" + match.captured(1).toStdString() +
           ")! The chip needs to be in download mode.";
}

// Bits of SecurityInfo::flags, read by read_chip() and security_state().
constexpr std::uint32_t secure_boot_flag = 1u << 0;
constexpr std::uint32_t secure_download_flag = 1u << 2;

}  // namespace

Session::Session(const ConnectOptions& options, std::ostream& out) : options_(options), out_(out) {}

Session::~Session() = default;

// The steps run in a fixed order: chip_ is set by identify_chip() before the later steps read it,
// and description_.revision from describe_chip() is used by prepare_chip().
void Session::connect() {
    if (options_.port.empty()) {
        throw FatalError(
            "No serial port given. Pass --port with the board's serial device (for example "
            "/dev/ttyUSB0).",
            ErrorCategory::bad_input);
    }
    out_ << "Serial port " << options_.port << std::endl;
    // no_reset_no_sync implies no_reset as well, so both skip the line probe.
    const bool no_sync = options_.before == BeforeReset::no_reset_no_sync;
    const bool no_reset = options_.before == BeforeReset::no_reset || no_sync;
    attach_port(options_.port);
    // The USB identity is kept so reopen_port() can find the same device if its port name changes;
    // options_.usb_devices, when given, replaces the sysfs lookup.
    const SysfsUsbDevices system_devices;
    usb_identity_ =
        (options_.usb_devices ? *options_.usb_devices : system_devices).identify(options_.port);

    if (no_reset) {
        out_ << "WARNING: Pre-connection option \"" << option_text(options_.before)
             << "\" was selected. Connection may fail if the chip is not in bootloader or flasher "
                "stub mode."
             << std::endl;
    } else {
        lines_->probe();
    }
    out_ << "Connecting..." << std::flush;
    // With no_reset_no_sync the chip is assumed to be listening already, so no SYNC is sent.
    if (!no_sync) {
        sync_with_retries();
    }
    out_ << std::endl;
    identify_chip();
    describe_chip();
    prepare_chip();
    print_header();
    raise_baud_then_start_stub();
}

// Where the ROM changes the rate, the stub goes up at the fast rate too: at
// 115200 its upload alone takes most of a second. The stub keeps the
// divider the ROM set. Where it does not start, the ROM has been reset to
// 115200 and is raised again.
void Session::raise_baud_then_start_stub() {
    // With a ROM that changes the rate, the first call raises it before the upload; the second
    // call then returns early because the port already runs at options_.baud. Otherwise the second
    // call is the one that raises it, through the stub or through the ROM reopened at the sync
    // rate.
    if (chip_->rom_changes_baud) {
        change_baud_rate();
    }
    start_stub();
    change_baud_rate();
}

void Session::attach_port(const std::string& path) {
    // For example, --baud 460800 opens at 115200 and --baud 9600 opens at 9600; without sync the
    // chip is taken to be at options_.baud already.
    const std::uint32_t initial_baud = options_.before == BeforeReset::no_reset_no_sync
                                           ? options_.baud
                                           : std::min(rom_sync_baud, options_.baud);
    port_ = open_port(path, initial_baud);
    port_name_ = path;
    // The modem-line controller is made once and pointed at each new port rather than rebuilt.
    if (lines_) {
        lines_->reattach(*port_);
    } else {
        lines_ = std::make_unique<ModemLines>(*port_, out_);
    }
    // A fresh RomLoader on each opening drops any StubLoader, so a running stub must be started
    // again.
    loader_ = std::make_unique<RomLoader>(*port_, options_.trace ? &out_ : nullptr);
}

void Session::close_port() {
    // The loader holds a reference to *port_, so it goes first.
    loader_.reset();
    port_.reset();
}

void Session::reopen_port() {
    close_port();
    const SysfsUsbDevices system_devices;
    const UsbDevices& devices = options_.usb_devices ? *options_.usb_devices : system_devices;
    try {
        // The old name is tried first.
        attach_port(port_name_);
        // The old name may now belong to another USB device.
        if (!usb_identity_ || devices.identify(port_name_) == usb_identity_) {
            return;
        }
        close_port();
    } catch (const FatalError& failure) {
        // Only an unavailable port with a known identity falls through to the search by identity;
        // other failures propagate.
        if (failure.category() != ErrorCategory::port_unavailable || !usb_identity_) {
            throw;
        }
    }
    // The first port of the same USB device that opens wins.
    for (const std::string& candidate : devices.ports_of(*usb_identity_)) {
        // Another process may hold it, or it is still settling.
        if (completed_tolerating(not_yet_open, [&] { attach_port(candidate); })) {
            return;
        }
    }
    // Reached when no port of the device could be opened.
    throw port_open_failure(port_name_, ENOENT);
}

void Session::resume() {
    // If the stub had run, it is uploaded again; otherwise only the ROM's rate is raised.
    resync();
    if (stub_started_) {
        raise_baud_then_start_stub();
    } else {
        change_baud_rate();
    }
    restore_flash_setup();
}

void Session::resync() {
    // Whatever was detected before must be found again.
    options_.chip = chip_;
    out_ << "Connecting..." << std::flush;
    if (options_.before != BeforeReset::no_reset_no_sync) {
        sync_with_retries();
    }
    out_ << std::endl;
    // describe_chip() is not repeated: description_ from the first connect stays in use.
    identify_chip();
    prepare_chip();
}

void Session::restore_flash_setup() {
    // attach_flash() returns at once on a stub, so this resends only what the ROM needs.
    if (flash_attached_) {
        attach_flash();
    }
    if (flash_size_sent_) {
        loader_->spi_set_params(*flash_size_sent_);
    }
}

void Session::reset_reopening(const ResetStrategy& strategy) {
    // Traced: a reset that loses the port closes it, waits, and reopens; on the third pass a reset
    // that fails again, or a port still gone, throws port_lost. A reset that succeeds on any pass
    // returns.
    for (int attempt = 1;; ++attempt) {
        if (port_) {
            try {
                reset_into_bootloader(*lines_, strategy);
                return;
            } catch (const FatalError& failure) {
                // Any error other than a lost port is not retried.
                if (failure.category() != ErrorCategory::port_lost) {
                    throw;
                }
            }
            // A USB port can go away while its chip resets.
            close_port();
        }
        if (attempt == reset_open_attempts) {
            throw FatalError("The serial device " + port_name_ +
                                 " went away during the reset and did not come back.",
                             ErrorCategory::port_lost, ErrorContext::connecting);
        }
        std::this_thread::sleep_for(pause_before_reopening);
        // Not back yet: the next attempt looks again.
        completed_tolerating(not_yet_open, [&] { reopen_port(); });
    }
}

void Session::start_stub() {
    // Without a reset there is no way back to the ROM loader to check the
    // stub's work, unless it is trusted; a ROM without MD5 checks nothing
    // anyway, and there the stub's MD5 is the check.
    const bool can_reset =
        options_.before == BeforeReset::default_reset || options_.before == BeforeReset::usb_reset;
    // These cases return without recording a reason in stub_skipped_.
    if (options_.no_stub || chip_->stub == nullptr || secure_download_mode_ ||
        (!can_reset && !options_.trust_stub && chip_->rom_computes_md5)) {
        return;
    }
    // Cleared so a reason from an earlier call does not outlive this one.
    stub_skipped_.reset();
    if (usb_otg_) {
        // Our stubs drive the UART and USB-Serial/JTAG only.
        skip_stub("the console is USB-OTG, which it does not drive");
        return;
    }
    std::optional<std::string> failure;
    std::optional<std::string> unfit;
    bool announced = false;
    // uploaded is true when the lambda ran to its end without a recoverable failure; failure then
    // holds any error text from the stub start itself.
    const bool uploaded = completed_tolerating(recoverable_categories, [&] {
        // On these chips the flash is attached through the ROM first, without announcing eFuse
        // pins.
        if (chip_->rom_attaches_for_stub) {
            attach_through_rom(false);
        }
        // The JEDEC id is read only when flash_beyond_stub() asks for it; a returned reason means
        // the stub cannot handle this flash.
        unfit = flash_beyond_stub(*chip_, register_reader(),
                                  [&] { return read_flash_jedec_id(*loader_, *chip_); });
        if (unfit) {
            return;
        }
        out_ << "Uploading stub..." << std::endl;
        announced = true;
        const std::uint32_t console =
            usb_jtag_console_ ? STUB_CONSOLE_USB_SERIAL_JTAG : STUB_CONSOLE_UART0;
        failure = esptool::start_stub(*loader_, *chip_->stub, console);
    });
    if (uploaded && unfit) {
        // Nothing was uploaded: the ROM loader is still listening.
        skip_stub(*unfit);
        return;
    }
    // Keeps the output the same when a failure came before the announcement.
    if (!announced) {
        out_ << "Uploading stub..." << std::endl;
    }
    if (uploaded && !failure) {
        out_ << "Running stub..." << std::endl;
        out_ << "Stub running..." << std::endl;
        // stub_started_ lets resume() start the stub again after a resync.
        loader_ = std::make_unique<StubLoader>(*port_, options_.trace ? &out_ : nullptr);
        stub_started_ = true;
        return;
    }
    out_ << "WARNING: The RAM flasher did not start ("
         << (failure ? *failure : std::string("the ROM refused the upload"))
         << "); continuing with the ROM loader." << std::endl;
    // The caller goes on to the baud rate and flash set-up, on the ROM.
    close_port();
    reopen_port();
    resync();
}

void Session::skip_stub(const std::string& reason) {
    out_ << "WARNING: Not starting the RAM flasher: " << reason
         << "; continuing with the ROM loader." << std::endl;
    stub_skipped_ = reason;
}

StubLoader* Session::stub() {
    // Only the stub loader reports is_stub(), which makes the downcast hold.
    return loader_->is_stub() ? static_cast<StubLoader*>(loader_.get()) : nullptr;
}

void Session::reconnect_to_rom() {
    // A reset through the lines, or, where there are none, opening the port
    // again (as a USB device or the simulated chip take it) ends the stub.
    close_port();
    reopen_port();
    resync();
    // The rate is raised only for writing again: MD5 requests are short.
    restore_flash_setup();
}

void Session::sync_with_retries() {
    // The strategies are cycled across attempts: with two of them and five attempts, they run 0,
    // 1, 0, 1, 0.
    const std::vector<ResetStrategy> sequence =
        reset_sequence(options_.before, usb_identity_ && is_usb_serial_jtag(*usb_identity_),
                       is_network_port(options_.port));
    const bool reset = options_.before != BeforeReset::no_reset;
    QByteArray boot_log;
    std::string reason;
    // A connect_attempts of zero or less retries without end.
    for (int attempt = 0; options_.connect_attempts <= 0 || attempt < options_.connect_attempts;
         ++attempt) {
        if (reset) {
            // Keep what already arrived: a chip that resets when the port
            // opens has printed its boot log by now.
            loader_->collect_pending_input();
            loader_->discard_input();
            boot_log.append(loader_->take_boot_log());
            reset_reopening(sequence[attempt % sequence.size()]);
            // Collects what the reset made the chip print, for the diagnosis below.
            loader_->collect_pending_input();
        }
        for (int attempt_try = 0; attempt_try < sync_tries_per_attempt; ++attempt_try) {
            if (loader_->sync_once()) {
                return;
            }
            out_ << '.' << std::flush;
            std::this_thread::sleep_for(pause_between_sync_tries);
        }
        // The log grows over all attempts, and the reason from the last attempt is the one
        // reported.
        boot_log.append(loader_->take_boot_log());
        reason = boot_log_diagnosis(boot_log);
        if (reason.empty()) {
            reason = loader_->last_sync_error();
        }
    }
    out_ << std::endl;
    // During a resync this is the chip found before.
    const std::string name = options_.chip != nullptr ? options_.chip->name : "Espressif device";
    throw FatalError("Failed to connect to " + name + ": " + reason + "\n" + troubleshooting_line,
                     ErrorCategory::no_reply, ErrorContext::connecting);
}

Session::ChipReading Session::read_chip(bool automatic) {
    ChipReading reading;
    // A recoverable failure leaves security empty, and the fields below keep their earlier values.
    const std::optional<SecurityInfo> security =
        tolerating(recoverable_categories, [&] { return loader_->security_info(); });
    if (security) {
        rom_security_info_ = security;
        security_flags_ = security->flags;
        flash_crypt_count_ = security->flash_crypt_count;
        secure_download_mode_ = (security->flags & secure_download_flag) != 0;
    }
    if (security && security->chip_id) {
        reading.detected = chip_by_id(*security->chip_id);
        if (reading.detected == nullptr) {
            // A known but unsupported chip stops here; an unknown id is only recorded for the
            // message.
            if (auto other = unsupported_chip_name(*security->chip_id)) {
                if (automatic) {
                    // Completes the "Detecting chip type..." line before the error.
                    out_ << " " << *other << std::endl;
                }
                throw FatalError("This chip is " + *other +
                                     ", which this bundled engine does not support yet. Use an "
                                     "external esptool for it.",
                                 ErrorCategory::unsupported);
            }
            reading.read_as = ChipReading::ReadAs::chip_id;
            reading.value = std::to_string(*security->chip_id);
        }
    } else if (secure_download_mode_) {
        // Its ROM refuses register reads here, and only one chip gives no id.
        reading.detected = &chip_without_security_chip_id();
    } else {
        // Only that same chip, in Secure Download Mode, refuses this read.
        const std::uint32_t magic = tolerating({ErrorCategory::unsupported}, [&] {
                                        return loader_->read_reg(chip_magic_address);
                                    }).value_or(*chip_without_security_chip_id().magic);
        reading.detected = chip_by_magic(magic);
        if (reading.detected == nullptr) {
            reading.read_as = ChipReading::ReadAs::magic;
            reading.value = format("0x%08x", magic);
        }
    }
    return reading;
}

const ChipInfo& Session::checked_against_option(const ChipReading& reading) {
    const ChipInfo* requested = options_.chip;
    const bool chip_id = reading.read_as == ChipReading::ReadAs::chip_id;
    // Without --chip, an unknown chip is fatal; with it, an unknown chip is only warned about and
    // the requested one used, while a different known chip is fatal.
    if (requested == nullptr) {
        if (reading.detected == nullptr) {
            out_ << std::endl;
            throw FatalError(std::string("Unexpected ") +
                                 (chip_id ? "chip ID value " : "chip magic value ") +
                                 reading.value +
                                 ". Failed to autodetect chip type.\nProbably it is unsupported "
                                 "by this version of esptool.",
                             ErrorCategory::unsupported);
        }
        // Completes the "Detecting chip type..." line.
        out_ << " " << reading.detected->name << std::endl;
        return *reading.detected;
    }
    if (reading.detected == nullptr) {
        out_ << "WARNING: This chip doesn't appear to be an " << requested->name << " (read "
             << (chip_id ? "chip ID " : "chip magic value ") << reading.value
             << "). Probably it is unsupported by this version of esptool. Will attempt to "
                "continue anyway."
             << std::endl;
        return *requested;
    }
    if (reading.detected != requested) {
        throw FatalError(std::string("This chip is ") + reading.detected->name + ", not " +
                             requested->name + ". Wrong --chip argument?",
                         ErrorCategory::bad_input);
    }
    return *reading.detected;
}

void Session::identify_chip() {
    const bool automatic = options_.chip == nullptr;
    if (automatic) {
        out_ << "Detecting chip type..." << std::flush;
    }
    chip_ = &checked_against_option(read_chip(automatic));
}

void Session::describe_chip() {
    // In Secure Download Mode the ROM refuses register reads.
    if (!secure_download_mode_) {
        description_ = chip_->describe(register_reader(), port_->baud());
    }
}

void Session::prepare_chip() {
    if (secure_download_mode_) {
        return;
    }
    // Reset on each call so a resync after a reopen reports the console anew.
    usb_otg_ = false;
    usb_jtag_console_ = false;
    if (chip_->usb_console_address != 0) {
        // A ROM that refuses the read has no USB console to report.
        const std::optional<std::uint32_t> console_word = tolerating({ErrorCategory::refused}, [&] {
            return loader_->read_reg(chip_->usb_console_address_for(description_.revision));
        });
        // The low byte of the register is the console number; -1 when unread, so neither console
        // matches.
        const int console = console_word ? static_cast<int>(*console_word & 0xFF) : -1;
        usb_otg_ = console_word && console == chip_->usb_otg_console;
        usb_jtag_console_ = console_word && console == chip_->usb_jtag_console;
    }
    if (usb_jtag_console_) {
        // Watchdogs are disabled only when the console is USB-Serial/JTAG.
        disable_watchdogs(*loader_, chip_->watchdog);
    }
}

void Session::print_header() {
    if (secure_download_mode_) {
        out_ << "Chip is " << chip_->name << " in Secure Download Mode" << std::endl;
        return;
    }
    out_ << "Chip is " << description_.description << "\n";
    out_ << "Features: ";
    for (std::size_t i = 0; i < description_.features.size(); ++i) {
        out_ << (i ? ", " : "") << description_.features[i];
    }
    out_ << "\n";
    if (!description_.crystal_warning.empty()) {
        out_ << description_.crystal_warning << "\n";
    }
    out_ << "Crystal is " << description_.crystal_mhz << "MHz\n";
    if (usb_otg_) {
        out_ << "USB mode: USB-OTG\n";
    } else if (usb_jtag_console_) {
        out_ << "USB mode: USB-Serial/JTAG\n";
    }
    for (const std::string& line : description_.mac_lines) {
        out_ << line << "\n";
    }
    out_ << std::flush;
}

void Session::change_baud_rate() {
    // The rate is only raised: a requested rate at or below the current one leaves the line as it
    // is.
    if (options_.baud <= port_->baud()) {
        return;
    }
    if (!chip_->rom_changes_baud && !loader_->is_stub()) {
        out_ << "WARNING: ROM doesn't support changing baud rate. Keeping initial baud rate "
             << port_->baud() << std::endl;
        return;
    }
    if (secure_download_mode_ && !chip_->baud_change_in_secure_download) {
        out_ << "WARNING: Baud rate change is not supported in secure download mode. Keeping "
             << port_->baud() << " baud." << std::endl;
        return;
    }
    std::uint64_t value = options_.baud;
    // On chips with a rom_baud_value, the ROM takes a value computed from the registers, requested
    // rate and crystal; the stub takes the plain rate.
    if (chip_->rom_baud_value != nullptr && !loader_->is_stub()) {
        value = chip_->rom_baud_value(register_reader(), options_.baud, description_.crystal_mhz);
    }
    out_ << "Changing baud rate to " << options_.baud << std::endl;
    // The value is truncated to 32 bits for the request.
    loader_->change_baud(static_cast<std::uint32_t>(value), options_.baud);
    out_ << "Changed." << std::endl;
}

RegisterReader Session::register_reader() {
    return [this](std::uint32_t address) { return loader_->read_reg(address); };
}

void Session::set_flash_size(std::uint32_t total_size) {
    loader_->spi_set_params(total_size);
    // Recorded so restore_flash_setup() sends it again after a reconnect.
    flash_size_sent_ = total_size;
}

void Session::attach_flash() {
    // Set even on the stub, so a later return to the ROM loader attaches the flash again.
    flash_attached_ = true;
    if (loader_->is_stub()) {
        return;  // our stub attached the flash itself when it started
    }
    out_ << "Enabling default SPI flash mode..." << std::endl;
    attach_through_rom(true);
}

void Session::attach_through_rom(bool announce_efuse_pins) {
    // These chips attach the flash through a FLASH_BEGIN with zero sizes instead of SPI_ATTACH.
    if (chip_->attach_with_flash_begin) {
        loader_->flash_begin(flash_begin_request(0, 0, 0));
        return;
    }
    // Zero stays the attach word when the eFuses give no pins or the chip has no eFuse pin reader.
    std::uint32_t pins = 0;
    if (chip_->efuse_spi_pins != nullptr) {
        if (const std::optional<SpiPins> efuse = chip_->efuse_spi_pins(register_reader())) {
            if (announce_efuse_pins) {
                out_ << "Attaching flash from eFuses' SPI pads configuration(CLK:" << efuse->clk
                     << ", Q:" << efuse->q << ", D:" << efuse->d << ", HD:" << efuse->hd
                     << ", CS:" << efuse->cs << ")..." << std::endl;
            }
            pins = efuse->attach_word();
        }
    }
    loader_->spi_attach(pins);
}

std::uint32_t Session::flash_jedec_id() {
    if (secure_download_mode_) {
        return 0;  // the SPI registers cannot be reached
    }
    // Read once and cached, a failed read included; later calls return the cached id.
    if (!jedec_id_) {
        jedec_id_ = read_flash_jedec_id(*loader_, *chip_);
        // These ids are treated as a failed read; the warning is printed once, with the id still
        // returned.
        if (*jedec_id_ == 0xFFFFFF || *jedec_id_ == 0 || *jedec_id_ == 0xFFFF3F) {
            out_ << "WARNING: Failed to communicate with the flash chip, read/write operations "
                    "will fail. Try checking the chip connections or removing any other hardware "
                    "connected to IOs."
                 << std::endl;
        }
    }
    return *jedec_id_;
}

std::optional<std::pair<std::uint32_t, std::string>> Session::detected_flash_size() {
    if (secure_download_mode_) {
        return std::nullopt;
    }
    std::optional<std::string> name = flash_size_name_from_jedec(flash_jedec_id());
    if (!name) {
        return std::nullopt;
    }
    // Assumes every name flash_size_name_from_jedec() returns is known to flash_size_bytes().
    return std::make_pair(*flash_size_bytes(*name), *name);
}

SecurityState Session::security_state() {
    SecurityState state;
    if (secure_download_mode_) {
        state.secure_download_mode = true;
        state.secure_boot = (security_flags_ & secure_boot_flag) != 0;
        // An odd number of set bits in the count means encryption is on: 0b111 has three, so on;
        // 0b011 has two, so off.
        state.flash_encryption = std::popcount(flash_crypt_count_) % 2 == 1;
        state.manual_encrypt_disabled = true;
        return state;
    }
    const SecurityRegisters& registers = chip_->security;
    // A zero address means the chip lists no security registers, so every field stays at its
    // default.
    if (registers.secure_boot_address == 0) {
        return state;
    }
    const int secure_boot_bit = chip_->secure_boot_bit_for(description_.revision);
    state.secure_boot = (loader_->read_reg(registers.secure_boot_address) >> secure_boot_bit) & 1;
    // The count field is cut out by shift and mask; with crypt_count_bits of 3 the mask is 0b111.
    const std::uint32_t count =
        (loader_->read_reg(registers.crypt_count_address) >> registers.crypt_count_low_bit) &
        ((1u << registers.crypt_count_bits) - 1);
    state.flash_encryption = std::popcount(count) % 2 == 1;
    state.manual_encrypt_disabled = (loader_->read_reg(registers.manual_encrypt_disabled_address) >>
                                     registers.manual_encrypt_disabled_bit) &
                                    1;
    return state;
}

FlashBegin Session::flash_begin_request(std::uint32_t erase_size, std::uint32_t blocks,
                                        std::uint32_t offset) const {
    FlashBegin request;
    request.erase_size = erase_size;
    request.blocks = blocks;
    request.offset = offset;
    // The stub and ROM loaders may report different block sizes, so this follows whichever loader_
    // holds now.
    request.block_size = loader_->flash_block_size();
    // The stub never takes the fifth word; the ROM takes it only where the chip row says so.
    request.encrypt_word = chip_->begin_takes_encrypt_word && !loader_->is_stub();
    return request;
}

void Session::finish() {
    switch (options_.after) {
        case AfterReset::soft_reset:
            out_ << "Soft resetting..." << std::endl;
            // An empty FLASH_BEGIN followed by FLASH_END with run_user_code false.
            loader_->flash_begin(flash_begin_request(0, 0, 0));
            loader_->flash_end(false);
            return;
        case AfterReset::no_reset:
            out_ << "Staying in bootloader." << std::endl;
            return;
        case AfterReset::no_reset_stub:
            out_ << "Staying in flasher stub." << std::endl;
            return;
        case AfterReset::hard_reset:
            if (chip_->force_download_register != 0) {
                // Clear "force download boot" so the reset starts the application.
                tolerating(recoverable_categories, [&] {
                    loader_->write_reg(chip_->force_download_register, 0, 0x1);
                    return true;
                });
            }
            // RTS means nothing to the ROM's own USB-OTG stack.
            if (usb_otg_ && otg_watchdog_reset_allowed()) {
                out_ << "Hard resetting with a watchdog..." << std::endl;
                reset_with_watchdog(*loader_, chip_->watchdog);
                return;
            }
            out_ << "Hard resetting via RTS pin..." << std::endl;
            hard_reset(*lines_, usb_otg_);
            return;
        case AfterReset::watchdog_reset:
            // Chips without a watchdog reset fall back to the RTS reset with a warning.
            if (!chip_->resets_with_watchdog) {
                out_ << "WARNING: Watchdog hard reset is not supported on " << chip_->name
                     << ", attempting classic hard reset instead." << std::endl;
                out_ << "Hard resetting via RTS pin..." << std::endl;
                hard_reset(*lines_, usb_otg_);
                return;
            }
            out_ << "Hard resetting with a watchdog..." << std::endl;
            reset_with_watchdog(*loader_, chip_->watchdog);
            return;
    }
}

bool Session::otg_watchdog_reset_allowed() {
    // A zero address means the chip has no such register, so the watchdog reset is not used.
    if (chip_->usb_otg_strap_register == 0) {
        return false;
    }
    constexpr std::uint32_t gpio0_strap = 1u << 3;
    constexpr std::uint32_t forced_download = 1u << 0;
    const auto strap = tolerating(recoverable_categories,
                                  [&] { return loader_->read_reg(chip_->usb_otg_strap_register); });
    const auto option = tolerating(
        recoverable_categories, [&] { return loader_->read_reg(chip_->usb_otg_option_register); });
    // Both registers must be readable, with the GPIO0 strap bit and the forced-download bit both
    // clear.
    return strap && option && (*strap & gpio0_strap) == 0 && (*option & forced_download) == 0;
}

}  // namespace esptool
