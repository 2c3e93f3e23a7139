/*
 * Drives one connection to a chip's ROM loader over a serial port and reports what it finds in
 * esptool's wording. connect() must run first. It checks the options, opens the port at the sync
 * rate, resets and syncs, identifies the chip, prints the chip description and then raises the
 * baud rate. These steps run in that order because the baud step reads the crystal and revision
 * stored by the description step. The later queries (flash pins, JEDEC id, flash size, security
 * state) and finish() reuse the chip entry, stored security flags and secure-download flag set
 * during identification, all through the same RomLoader.
 */
#include "session.h"

#include <QRegularExpression>
#include <algorithm>
#include <bit>
#include <cstdio>
#include <thread>

#include "flash_params.h"
#include "port_diagnostics.h"
#include "spi_flash.h"

namespace esptool {

const char* const banner_line = "esptool.py v4.11.0 (Tolvane bundled engine, ROM loader)";

namespace {

// Syncing starts at no more than this rate: connect() opens the port at min(this, requested baud),
// so a request of 921600 opens at 115200, while 57600 stays 57600.
constexpr std::uint32_t rom_sync_baud = 115200;
// Each reset attempt gets this many SYNC tries, with the pause below after every failed one, so an
// attempt with no sync spends at least 5 × 50 ms = 250 ms sleeping beyond the replies' own time
// limits.
constexpr int sync_tries_per_attempt = 5;
constexpr auto pause_between_sync_tries = std::chrono::milliseconds(50);
constexpr std::uint32_t esp32s3_force_download_register = 0x6000812C;

const char* const troubleshooting_line =
    "For troubleshooting steps visit: "
    "https://docs.espressif.com/projects/esptool/en/latest/troubleshooting.html";
const char* const connect_hint =
    "Hint: hold the BOOT button, press and release EN/RESET, release BOOT, then try again; "
    "check the USB cable and the port, or try a lower baud rate.";

// esptool's reading of the boot log a chip printed while it did not sync.
std::string boot_log_diagnosis(const QByteArray& log) {
    // The first "boot:0x.." token in the log names the boot mode. Without one there is nothing to
    // diagnose, and the empty result lets the caller fall back to the loader's own sync error.
    static const QRegularExpression boot_mode(QStringLiteral("boot:(0x[0-9a-fA-F]+)"));
    const QString text = QString::fromLatin1(log);
    QRegularExpressionMatch match = boot_mode.match(text);
    if (!match.hasMatch()) {
        return {};
    }
    // A boot mode together with "waiting for download" means the chip reached download mode, so
    // the message blames the serial TX path. Any other boot mode is reported as wrong: a log with
    // "boot:0x13" and no such text yields "Wrong boot mode detected (0x13)!".
    if (text.contains(QStringLiteral("waiting for download"))) {
        return "Download mode successfully detected, but getting no sync reply: The serial TX "
               "path seems to be down.";
    }
    return "Wrong boot mode detected (" + match.captured(1).toStdString() +
           ")! The chip needs to be in download mode.";
}

std::string hex32(std::uint32_t value) {
    // "0x" plus eight digits and the terminator fit the 16-byte buffer; 0xABCD prints as
    // 0x0000abcd.
    char text[16];
    std::snprintf(text, sizeof text, "0x%08x", value);
    return text;
}

// Fields read from a GET_SECURITY_INFO reply; chip_id stays empty when only the 12-byte short form
// was answered.
struct SecurityInfo {
    std::uint32_t flags = 0;
    std::uint8_t flash_crypt_count = 0;
    std::optional<std::uint32_t> chip_id;
};

constexpr std::uint32_t secure_boot_flag = 1u << 0;
constexpr std::uint32_t secure_download_flag = 1u << 2;

// Tries the 20-byte form first: flags from bytes 0-3, crypt count from byte 4, chip id from bytes
// 12-15. A FatalError that is not a lost port, a missing reply or an unsupported command leads to
// a second try expecting 12 bytes, which yields no chip id. A lost port always propagates; every
// other failure ends in nullopt so the caller can detect the chip another way.
std::optional<SecurityInfo> read_security_info(RomLoader& loader) {
    const char* operation = "get security info";
    try {
        Response reply = loader.checked_command(operation, opcode::get_security_info, {}, 0,
                                                default_time_limit, 20);
        return SecurityInfo{word_at(reply.data, 0), static_cast<std::uint8_t>(reply.data.at(4)),
                            word_at(reply.data, 12)};
    } catch (const PortLost&) {
        throw;
    } catch (const NoReply&) {
        return std::nullopt;
    } catch (const UnsupportedCommand&) {
        return std::nullopt;
    } catch (const FatalError&) {
        // ESP32-S2 answers with the short, 12-byte form.
    }
    try {
        Response reply = loader.checked_command(operation, opcode::get_security_info, {}, 0,
                                                default_time_limit, 12);
        return SecurityInfo{word_at(reply.data, 0), static_cast<std::uint8_t>(reply.data.at(4)),
                            std::nullopt};
    } catch (const PortLost&) {
        throw;
    } catch (const FatalError&) {
        return std::nullopt;
    }
}

}  // namespace

Session::Session(const ConnectOptions& options, std::ostream& out) : options_(options), out_(out) {}

Session::~Session() = default;

void Session::connect() {
    // "auto" leaves the choice to identify_chip(); any other value must name a known chip entry,
    // and this is checked before the port is touched.
    if (options_.chip != "auto" && chip_by_key(options_.chip) == nullptr) {
        throw FatalError("The bundled esptool does not support --chip " + options_.chip +
                         ". It supports esp32, esp32s2, esp32s3, esp32c2, esp32c3, esp32c6, "
                         "esp32h2 and esp8266; use an external esptool for other chips.");
    }
    if (options_.port.empty()) {
        throw FatalError(
            "No serial port given. Pass --port with the board's serial device (for example "
            "/dev/ttyUSB0).");
    }
    out_ << "Serial port " << options_.port << std::endl;
    // no_reset_no_sync skips reset and sync, so the port opens at the requested baud directly and
    // change_baud_rate() later finds nothing to raise.
    const bool no_sync = options_.before == "no_reset_no_sync";
    const std::uint32_t initial_baud =
        no_sync ? options_.baud : std::min(rom_sync_baud, options_.baud);
    try {
        port_ = open_serial_port(options_.port, initial_baud);
    } catch (const PortOpenFailed& failure) {
        throw FatalError(port_open_failure_message(options_.port, failure.error_number()));
    }
    lines_ = std::make_unique<ModemLines>(*port_, out_);
    // RomLoader keeps a reference to *port_, so port_ must outlive it; trace output, when enabled,
    // goes to the same stream as the report.
    loader_ = std::make_unique<RomLoader>(*port_, options_.trace ? &out_ : nullptr);

    if (options_.before == "no_reset" || no_sync) {
        out_ << "WARNING: Pre-connection option \"" << options_.before
             << "\" was selected. Connection may fail if the chip is not in bootloader or flasher "
                "stub mode."
             << std::endl;
    }
    // The modem lines are probed only when a reset will follow.
    if (!no_sync && options_.before != "no_reset") {
        lines_->probe();
    }
    out_ << "Connecting..." << std::flush;
    if (!no_sync) {
        sync_with_retries();
    }
    out_ << std::endl;
    // identify_chip() sets chip_, which the next two steps need, and print_header() fills
    // description_ (crystal, revision), which change_baud_rate() reads.
    identify_chip();
    print_header();
    change_baud_rate();
}

void Session::sync_with_retries() {
    const std::vector<ResetStrategy> sequence =
        reset_sequence(options_.before, is_usb_serial_jtag(options_.port));
    const bool reset = options_.before != "no_reset";
    QByteArray boot_log;
    std::string reason;
    // A connect_attempts of zero or less retries forever. Otherwise the reset strategies cycle: 7
    // attempts with a 3-entry sequence use entries 0, 1, 2, 0, 1, 2, 0.
    for (int attempt = 0; options_.connect_attempts <= 0 || attempt < options_.connect_attempts;
         ++attempt) {
        if (reset) {
            // Keep what already arrived: a chip that resets when the port
            // opens has printed its boot log by now.
            loader_->collect_pending_input();
            loader_->discard_input();
            // The log accumulates over all attempts, so a boot message from any attempt can still
            // produce the diagnosis.
            boot_log.append(loader_->take_boot_log());
            reset_into_bootloader(*lines_, sequence[attempt % sequence.size()]);
            // Bytes arriving right after the reset pulse go into the boot log for the final
            // diagnosis.
            loader_->collect_pending_input();
        }
        for (int attempt_try = 0; attempt_try < sync_tries_per_attempt; ++attempt_try) {
            if (loader_->sync_once()) {
                return;
            }
            out_ << '.' << std::flush;
            std::this_thread::sleep_for(pause_between_sync_tries);
        }
        // After the tries fail, the reason is recomputed. A boot-log diagnosis wins over the
        // loader's own sync error, and only the reason from the last attempt reaches the
        // exception.
        boot_log.append(loader_->take_boot_log());
        reason = boot_log_diagnosis(boot_log);
        if (reason.empty()) {
            reason = loader_->last_sync_error();
        }
    }
    out_ << std::endl;
    const ChipInfo* requested = chip_by_key(options_.chip);
    // Without a known requested chip, the message uses a generic device name.
    const std::string name = requested != nullptr ? requested->name : "Espressif device";
    throw FatalError("Failed to connect to " + name + ": " + reason + "\n" + troubleshooting_line +
                     "\n" + connect_hint);
}

void Session::identify_chip() {
    const bool automatic = options_.chip == "auto";
    const ChipInfo* requested = automatic ? nullptr : chip_by_key(options_.chip);
    if (automatic) {
        out_ << "Detecting chip type..." << std::flush;
    }
    const ChipInfo* detected = nullptr;
    // What was read when it matched no known chip: "chip ID" / "9".
    std::string unknown_kind;
    std::string unknown_value;
    // Asked before any register read because in Secure Download Mode the ROM refuses those reads.
    // Flags and crypt count are kept for security_state() even when the chip id turns out unknown.
    std::optional<SecurityInfo> security = read_security_info(*loader_);
    if (security) {
        security_flags_ = security->flags;
        flash_crypt_count_ = security->flash_crypt_count;
        secure_download_mode_ = (security->flags & secure_download_flag) != 0;
    }
    // Detection takes one of three routes: the chip id from the security reply, the ESP32-S2
    // fallback when secure download mode hides the id, or the magic word at chip_magic_address. An
    // id naming a known but unsupported chip stops at once. An unrecognised id or magic is kept in
    // unknown_kind and unknown_value for the messages below.
    if (security && security->chip_id) {
        detected = chip_by_id(*security->chip_id);
        if (detected == nullptr) {
            if (auto other = unsupported_chip_name(*security->chip_id)) {
                if (automatic) {
                    out_ << " " << *other << std::endl;
                }
                throw FatalError("This chip is " + *other +
                                 ", which this bundled engine does not support yet. Use an "
                                 "external esptool for it.");
            }
            unknown_kind = "chip ID";
            unknown_value = std::to_string(*security->chip_id);
        }
    } else if (secure_download_mode_) {
        // Only the ESP32-S2 gives no chip id, and its ROM refuses register reads here.
        detected = chip_by_key("esp32s2");
    } else {
        std::uint32_t magic = 0;
        try {
            magic = loader_->read_reg(chip_magic_address);
        } catch (const UnsupportedCommand&) {
            // Only an ESP32-S2 in Secure Download Mode refuses this read.
            magic = *chip_by_key("esp32s2")->magic;
        }
        detected = chip_by_magic(magic);
        if (detected == nullptr) {
            unknown_kind = "chip magic value";
            unknown_value = hex32(magic);
        }
    }

    // With auto, an unidentified chip is fatal. With an explicit --chip, an unidentified chip only
    // warns and the request is trusted, but a recognised chip that differs from the request is
    // fatal.
    if (automatic) {
        if (detected == nullptr) {
            out_ << std::endl;
            // An unknown id of 12345 is reported as "Unexpected chip ID value 12345".
            const std::string kind = unknown_kind == "chip ID" ? "chip ID value" : unknown_kind;
            throw FatalError("Unexpected " + kind + " " + unknown_value +
                             ". Failed to autodetect chip type.\nProbably it is unsupported by "
                             "this version of esptool.");
        }
        out_ << " " << detected->name << std::endl;
        chip_ = detected;
        return;
    }
    if (detected == nullptr) {
        out_ << "WARNING: This chip doesn't appear to be an " << requested->name << " (read "
             << unknown_kind << " " << unknown_value
             << "). Probably it is unsupported by this version of esptool. Will attempt to "
                "continue anyway."
             << std::endl;
        chip_ = requested;
        return;
    }
    if (detected != requested) {
        throw FatalError(std::string("This chip is ") + detected->name + ", not " +
                         requested->name + ". Wrong --chip argument?");
    }
    chip_ = detected;
}

void Session::print_header() {
    if (secure_download_mode_) {
        out_ << "Chip is " << chip_->name << " in Secure Download Mode" << std::endl;
        return;
    }
    // describe() reads registers on demand through this callback over the same loader.
    RegisterReader read = [this](std::uint32_t address) { return loader_->read_reg(address); };
    description_ = chip_->describe(read, port_->baud());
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
    if (chip_->usb_console_address != 0) {
        std::uint32_t address = chip_->usb_console_address;
        // ESP32-C3 revisions below 101 keep the console byte at a different address. Only the low
        // byte is compared, and usb_otg_ is remembered for the hard reset in finish().
        if (std::string(chip_->key) == "esp32c3" && description_.revision < 101) {
            address = 0x3FCDF07C;
        }
        try {
            const int console = static_cast<int>(loader_->read_reg(address) & 0xFF);
            if (console == chip_->usb_otg_console) {
                usb_otg_ = true;
                out_ << "USB mode: USB-OTG\n";
            } else if (console == chip_->usb_jtag_console) {
                out_ << "USB mode: USB-Serial/JTAG\n";
            }
        } catch (const CommandFailed&) {
            // A ROM that refuses the read has no USB console to report.
        }
    }
    for (const std::string& line : description_.mac_lines) {
        out_ << line << "\n";
    }
    out_ << std::flush;
}

void Session::change_baud_rate() {
    // Only raises the rate. A request at or below the current host rate changes nothing, including
    // the no-sync case where the port already opened at the request.
    if (options_.baud <= port_->baud()) {
        return;
    }
    if (chip_->is_esp8266) {
        out_ << "WARNING: ROM doesn't support changing baud rate. Keeping initial baud rate "
             << port_->baud() << std::endl;
        return;
    }
    const std::string key = chip_->key;
    if (key == "esp32c2" && secure_download_mode_) {
        out_ << "WARNING: Baud rate change is not supported in secure download mode. Keeping "
             << port_->baud() << " baud." << std::endl;
        return;
    }
    // value is what the chip is told; options_.baud stays the host-side rate.
    std::uint64_t value = options_.baud;
    if (key == "esp32") {
        // The ESP32 ROM times the UART from its drifting 8 MHz clock.
        const std::uint64_t calibration = (loader_->read_reg(0x3FF5F06C) >> 7) & 0x1FFFFFF;
        const std::uint64_t ck8m = loader_->read_reg(0x3FF5A010) & 0xFF;
        // Example: a rom_frequency of 41,600,000 is above 33 MHz, so it is scaled against
        // 40,000,000, and a request of 460800 is sent as 460800 × 41,600,000 / 40,000,000 =
        // 479232. A zero estimate sends the request unchanged.
        const std::uint64_t rom_frequency = calibration * 15625 * ck8m / 40;
        if (rom_frequency != 0) {
            const std::uint64_t valid = rom_frequency > 33000000 ? 40000000 : 26000000;
            value = options_.baud * rom_frequency / valid;
        }
    } else if (key == "esp32c2" && description_.crystal_mhz == 26) {
        // That ROM assumes a 40 MHz crystal.
        value = options_.baud * 40 / 26;
    }
    out_ << "Changing baud rate to " << options_.baud << std::endl;
    loader_->change_baud(static_cast<std::uint32_t>(value), options_.baud);
    out_ << "Changed." << std::endl;
}

void Session::attach_flash() {
    out_ << "Enabling default SPI flash mode..." << std::endl;
    if (chip_->is_esp8266) {
        // The ESP8266 gets FLASH_BEGIN with zero erase size and blocks, block size 0x400 and
        // offset 0 instead of SPI_ATTACH.
        loader_->checked_command("enter Flash download mode", opcode::flash_begin,
                                 flash_begin_words(0, 0, 0x400, 0));
        return;
    }
    std::uint32_t pins = 0;
    if (std::string(chip_->key) == "esp32") {
        const std::uint32_t pads = loader_->read_reg(0x3FF5A014);
        const std::uint32_t clk = pads & 0x1F, q = (pads >> 5) & 0x1F, d = (pads >> 10) & 0x1F,
                            cs = (pads >> 15) & 0x1F;
        const std::uint32_t hd = (loader_->read_reg(0x3FF5A00C) >> 4) & 0x1F;
        // pins stays 0 when every field reads zero. Otherwise each 5-bit pad number goes into a
        // 6-bit slot: CLK in bits 0-5, Q in 6-11, D in 12-17, CS in 18-23 and HD from bit 24.
        if (clk | q | d | cs | hd) {
            out_ << "Attaching flash from eFuses' SPI pads configuration(CLK:" << clk << ", Q:" << q
                 << ", D:" << d << ", HD:" << hd << ", CS:" << cs << ")..." << std::endl;
            pins = hd << 24 | cs << 18 | d << 12 | q << 6 | clk;
        }
    }
    loader_->checked_command("configure SPI flash pins", opcode::spi_attach, words({pins, 0}));
}

std::uint32_t Session::flash_jedec_id() {
    if (secure_download_mode_) {
        return 0;  // the SPI registers cannot be reached
    }
    // The id is read once and cached, so the warning prints at most once. 0xFFFFFF, 0 and 0xFFFF3F
    // count as no answer from the flash chip. In secure download mode 0 is returned without
    // reading or caching anything.
    if (!jedec_id_) {
        jedec_id_ = read_flash_jedec_id(*loader_, *chip_);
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
    // The JEDEC id maps to a size name, and the name's byte count is paired with it; an id with no
    // known name gives nullopt.
    std::optional<std::string> name = flash_size_name_from_jedec(flash_jedec_id());
    if (!name) {
        return std::nullopt;
    }
    return std::make_pair(*flash_size_bytes(*name), *name);
}

SecurityState Session::security_state() {
    SecurityState state;
    // In secure download mode the answer comes from the GET_SECURITY_INFO reply. Bit 0 of the
    // flags is secure boot. Flash encryption counts as on when the crypt count has an odd number
    // of set bits: 0b011 is off, 0b111 is on.
    if (secure_download_mode_) {
        state.secure_download_mode = true;
        state.secure_boot = (security_flags_ & secure_boot_flag) != 0;
        state.flash_encryption = std::popcount(flash_crypt_count_) % 2 == 1;
        state.manual_encrypt_disabled = true;
        return state;
    }
    const SecurityRegisters& registers = chip_->security;
    // A chip entry with a zero secure_boot_address leaves state at its defaults.
    if (registers.secure_boot_address == 0) {
        return state;
    }
    int secure_boot_bit = registers.secure_boot_bit;
    // ESP32 revision 300 and above take secure boot from bit 5 instead of the entry's bit.
    if (std::string(chip_->key) == "esp32" && description_.revision >= 300) {
        secure_boot_bit = 5;
    }
    state.secure_boot = (loader_->read_reg(registers.secure_boot_address) >> secure_boot_bit) & 1;
    // The count is a crypt_count_bits-wide field starting at crypt_count_low_bit; 3 bits give the
    // mask 0b111. It is read with the same odd-popcount rule as above.
    const std::uint32_t count =
        (loader_->read_reg(registers.crypt_count_address) >> registers.crypt_count_low_bit) &
        ((1u << registers.crypt_count_bits) - 1);
    state.flash_encryption = std::popcount(count) % 2 == 1;
    state.manual_encrypt_disabled = (loader_->read_reg(registers.manual_encrypt_disabled_address) >>
                                     registers.manual_encrypt_disabled_bit) &
                                    1;
    return state;
}

QByteArray Session::flash_begin_words(std::uint32_t erase_size, std::uint32_t blocks,
                                      std::uint32_t block_size, std::uint32_t offset) const {
    QByteArray data = words({erase_size, blocks, block_size, offset});
    // Chips whose FLASH_BEGIN takes an encryption word get a fifth zero word, making 20 bytes
    // instead of 16.
    if (chip_->begin_takes_encrypt_word) {
        data.append(words({0}));
    }
    return data;
}

void Session::finish() {
    const std::string& after = options_.after;
    // soft_reset, no_reset and no_reset_stub are handled by name; any other value hard-resets.
    if (after == "soft_reset") {
        out_ << "Soft resetting..." << std::endl;
        // Re-enters flash mode, then sends FLASH_END with the word 1.
        loader_->checked_command("enter Flash download mode", opcode::flash_begin,
                                 flash_begin_words(0, 0, 0x400, 0));
        loader_->checked_command("leave Flash mode", opcode::flash_end, words({1}));
    } else if (after == "no_reset") {
        out_ << "Staying in bootloader." << std::endl;
    } else if (after == "no_reset_stub") {
        out_ << "Staying in flasher stub." << std::endl;
    } else {
        if (std::string(chip_->key) == "esp32s3") {
            // Clear "force download boot" so the reset starts the application.
            try {
                // The mask 0x1 limits the write to bit 0. Failures other than a lost port are
                // ignored, so the hard reset still happens.
                loader_->write_reg(esp32s3_force_download_register, 0, 0x1);
            } catch (const PortLost&) {
                throw;
            } catch (const FatalError&) {
            }
        }
        out_ << "Hard resetting via RTS pin..." << std::endl;
        // usb_otg_ was set by print_header() when the chip reported a USB-OTG console.
        hard_reset(*lines_, usb_otg_);
    }
}

}  // namespace esptool
