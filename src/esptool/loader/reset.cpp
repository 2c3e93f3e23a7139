/*
 * Drives a chip into download mode, or out of reset, by toggling DTR and RTS through ModemLines,
 * which turns a port without modem lines into a single warning. reset_sequence chooses the list of
 * ResetStrategy values to try, reset_into_bootloader plays one of them, and hard_reset pulses RTS
 * alone.
 */
#include "esptool/loader/reset.h"

#include <thread>

namespace esptool {

using std::chrono::milliseconds;

namespace {

constexpr milliseconds reset_hold{100};
constexpr milliseconds short_boot_delay{50};
constexpr milliseconds long_boot_delay{550};

// Sleeps only while the lines work, so once they are unsupported a sequence runs through without
// any delay.
void wait(const ModemLines& lines, milliseconds duration) {
    if (lines.supported()) {
        std::this_thread::sleep_for(duration);
    }
}

}  // namespace

// supported_ is cleared on the first failure, so the warning appears at most once per ModemLines.
void ModemLines::note_unsupported() {
    if (supported_) {
        supported_ = false;
        out_ << "WARNING: Chip was NOT reset. Setting RTS/DTR lines is not supported for port '"
             << port_->name()
             << "'. Set --before and --after arguments to 'no_reset' and switch to bootloader "
                "manually to avoid this warning."
             << std::endl;
    }
}

void ModemLines::probe() {
    if (supported_ && !port_->has_modem_lines()) {
        note_unsupported();
    }
}

void ModemLines::set_dtr(bool asserted) {
    if (supported_ && !port_->set_dtr(asserted)) {
        note_unsupported();
    }
    // Recorded even when the lines are unsupported, so set_rts always rewrites the value last
    // asked for.
    dtr_ = asserted;
}

void ModemLines::set_rts(bool asserted) {
    if (supported_ && !port_->set_rts(asserted)) {
        note_unsupported();
    }
    if (supported_ && !port_->set_dtr(dtr_)) {
        note_unsupported();
    }
}

void ModemLines::set_both(bool dtr, bool rts) {
    if (supported_ && !port_->set_dtr_rts(dtr, rts)) {
        note_unsupported();
    }
    // Keeps dtr_ in step so a later set_rts repeats this DTR value.
    dtr_ = dtr;
}

std::vector<ResetStrategy> reset_sequence(BeforeReset before, bool usb_serial_jtag,
                                          bool network_port) {
    // A USB reset, or the chip's own USB-Serial/JTAG port, gets one strategy and no fallbacks.
    if (before == BeforeReset::usb_reset || usb_serial_jtag) {
        return {{ResetKind::usb_jtag, reset_hold}};
    }
    if (network_port) {
        return {{ResetKind::classic, short_boot_delay}, {ResetKind::classic, long_boot_delay}};
    }
    // A plain serial port tries tight at 50 ms, tight at 550 ms, then classic at 50 ms and 550 ms.
    return {{ResetKind::tight, short_boot_delay},
            {ResetKind::tight, long_boot_delay},
            {ResetKind::classic, short_boot_delay},
            {ResetKind::classic, long_boot_delay}};
}

void reset_into_bootloader(ModemLines& lines, const ResetStrategy& strategy) {
    switch (strategy.kind) {
        case ResetKind::classic:
            lines.set_dtr(false);
            lines.set_rts(true);  // chip in reset
            wait(lines, reset_hold);
            lines.set_dtr(true);   // boot pin low
            lines.set_rts(false);  // chip runs and samples the boot pin
            wait(lines, strategy.delay);
            lines.set_dtr(false);
            break;
        case ResetKind::tight:
            lines.set_both(false, false);
            lines.set_both(true, true);
            lines.set_both(false, true);
            wait(lines, reset_hold);
            lines.set_both(true, false);
            wait(lines, strategy.delay);
            lines.set_both(false, false);
            lines.set_dtr(false);
            break;
        case ResetKind::usb_jtag:
            lines.set_rts(false);
            lines.set_dtr(false);
            wait(lines, reset_hold);
            lines.set_dtr(true);
            lines.set_rts(false);
            wait(lines, reset_hold);
            lines.set_rts(true);
            lines.set_dtr(false);
            lines.set_rts(true);
            wait(lines, reset_hold);
            lines.set_dtr(false);
            lines.set_rts(false);
            break;
    }
}

void hard_reset(ModemLines& lines, bool long_pulse) {
    // A long pulse holds RTS for 200 ms and waits another 200 ms after releasing it; a short one
    // holds 100 ms with no wait afterwards.
    const milliseconds pulse = long_pulse ? milliseconds(200) : reset_hold;
    lines.set_rts(true);
    wait(lines, pulse);
    lines.set_rts(false);
    if (long_pulse) {
        wait(lines, pulse);
    }
}

}  // namespace esptool
