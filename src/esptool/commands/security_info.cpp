/*
 * Prints a chip's security report. get_security_info connects through with_chip and uses the
 * security info the ROM gave while connecting, if the session holds any. Otherwise it asks the
 * loader, and a FatalError from that request gets a hint naming the chip when it has none.
 * print_security_info decodes the flags word with the SecurityFlag masks. It names key purposes
 * from the chip's table when the chip has one, and it prints flash encryption from the parity of
 * the crypt counter. Optional lines appear only for set bits.
 */
#include "esptool/commands/security_info.h"

#include <bit>

#include "esptool/base/errors.h"
#include "esptool/base/text_format.h"
#include "esptool/commands/commands.h"
#include "esptool/commands/hints.h"
#include "esptool/commands/with_chip.h"
#include "esptool/loader/session.h"

namespace esptool {

namespace {

// Masks into SecurityInfo::flags; bits 3 to 5 are three revocation bits counted from
// secure_boot_key_revoke0.
enum SecurityFlag : std::uint32_t {
    secure_boot_enabled = 1u << 0,
    secure_boot_aggressive_revoke = 1u << 1,
    secure_boot_key_revoke0 = 1u << 3,
    soft_disabled_jtag = 1u << 6,
    hard_disabled_jtag = 1u << 7,
    disabled_usb = 1u << 8,
    disabled_download_dcache = 1u << 9,
    disabled_download_icache = 1u << 10,
};

// Python's bin() without its prefix.
std::string binary(std::uint32_t value) {
    std::string digits;
    // A do-while, so zero gives "0" rather than an empty string; 5 gives "101".
    do {
        digits.insert(digits.begin(), static_cast<char>('0' + (value & 1)));
        value >>= 1;
    } while (value != 0);
    return digits;
}

const char* enabled(bool on) {
    return on ? "Enabled" : "Disabled";
}

}  // namespace

void print_security_info(const ChipInfo& chip, const SecurityInfo& info, std::ostream& out) {
    const std::uint32_t flags = info.flags;
    out << "\nSecurity Information:\n=====================\n";
    out << format("Flags: 0x%08x (0b", flags) << binary(flags) << ")\n";
    // The key purpose lines exist only for chips whose ChipInfo carries a purpose table.
    if (chip.key_purposes != nullptr) {
        const auto& purposes = info.key_purposes;
        out << "Key Purposes: (";
        for (std::size_t key = 0; key < purposes.size(); ++key) {
            out << (key == 0 ? "" : ", ") << static_cast<int>(purposes[key]);
        }
        out << ")\n";
        // The seventh block is no key esptool names.
        for (std::size_t key = 0; key + 1 < purposes.size(); ++key) {
            const auto name = chip.key_purposes->find(purposes[key]);
            out << "  BLOCK_KEY" << key << " - "
                << (name == chip.key_purposes->end() ? "UNKNOWN" : name->second) << "\n";
        }
    }
    // Chip ID and API version print together, only when a chip ID is present; a missing API
    // version prints as 0.
    if (info.chip_id) {
        out << "Chip ID: " << *info.chip_id << "\n";
        out << "API Version: " << info.api_version.value_or(0) << "\n";
    }
    const bool secure_boot = (flags & secure_boot_enabled) != 0;
    out << "Secure Boot: " << enabled(secure_boot) << "\n";
    if (secure_boot) {
        if ((flags & secure_boot_aggressive_revoke) != 0) {
            out << "Secure Boot Aggressive key revocation: Enabled\n";
        }
        // Dividing by 8 shifts right by 3, and & 0x7 keeps the three revocation bits: flags 0x29
        // gives 5, so keys 0 and 2 are reported revoked.
        const std::uint32_t revoked = (flags / secure_boot_key_revoke0) & 0x7;
        if (revoked != 0) {
            out << "Secure Boot Key Revocation Status:\n\n";
            for (int key = 0; key < 3; ++key) {
                if ((revoked >> key) & 1) {
                    out << "\tSecure Boot Key" << key << " is Revoked\n\n";
                }
            }
        }
    }
    // Enabled when an odd number of counter bits is set: 0x1 and 0x7 read Enabled, 0x3 reads
    // Disabled.
    out << "Flash Encryption: " << enabled(std::popcount(info.flash_crypt_count) % 2 == 1) << "\n";
    out << format("SPI Boot Crypt Count (SPI_BOOT_CRYPT_CNT): 0x%x", info.flash_crypt_count)
        << "\n";
    if ((flags & disabled_download_dcache) != 0) {
        out << "Dcache in UART download mode: Disabled\n";
    }
    if ((flags & disabled_download_icache) != 0) {
        out << "Icache in UART download mode: Disabled\n";
    }
    // The hard-disable bit takes precedence; the software line prints only when it is clear.
    if ((flags & hard_disabled_jtag) != 0) {
        out << "JTAG: Permanently Disabled\n";
    } else if ((flags & soft_disabled_jtag) != 0) {
        out << "JTAG: Software Access Disabled\n";
    }
    if ((flags & disabled_usb) != 0) {
        out << "USB Access: Disabled\n";
    }
    out << std::flush;
}

void get_security_info(const ConnectOptions& options, std::ostream& out) {
    run_with_hints([&] {
        with_chip(options, out, [&](Session& session) {
            // esptool prints what the ROM said while connecting; the chips
            // whose ROM has no such request are asked again, as it does.
            SecurityInfo info;
            if (session.rom_security_info()) {
                info = *session.rom_security_info();
            } else {
                try {
                    info = session.loader().security_info();
                } catch (FatalError& failure) {
                    // The failure is caught by non-const reference, so the added hint stays on the
                    // object that the bare throw rethrows; an existing hint is kept.
                    if (failure.hint().empty()) {
                        failure.with_hint(std::string(session.chip().name) +
                                          " does not report its security state: only the "
                                          "ESP32-S2 and later chips answer this request.");
                    }
                    throw;
                }
            }
            print_security_info(session.chip(), info, out);
        });
    });
}

}  // namespace esptool
