#pragma once

#include <chrono>
#include <ostream>
#include <string>
#include <vector>

#include "esptool/loader/connect_options.h"
#include "esptool/transport/serial_port.h"

namespace esptool {

// DTR/RTS control that warns once, then stays quiet, on a device without
// modem lines (a pseudo-terminal), instead of failing.
class ModemLines {
  public:
    ModemLines(SerialPort& port, std::ostream& out) : port_(&port), out_(out) {}

    // The same device opened again: what was learnt about its lines holds.
    void reattach(SerialPort& port) { port_ = &port; }

    bool supported() const { return supported_; }
    // Finds out up front whether the lines work, so the warning comes on a
    // line of its own before "Connecting...".
    void probe();
    void set_dtr(bool asserted);
    // Sets RTS, then DTR again to its current value (some USB serial
    // drivers only pass the line state on when DTR is written).
    void set_rts(bool asserted);
    void set_both(bool dtr, bool rts);

  private:
    void note_unsupported();

    SerialPort* port_;
    std::ostream& out_;
    bool supported_ = true;
    bool dtr_ = false;
};

enum class ResetKind { classic, tight, usb_jtag };

struct ResetStrategy {
    ResetKind kind;
    std::chrono::milliseconds delay;  // how long the boot pin is held low
};

// The strategies connect cycles through for --before (esptool 4.11 order).
// `usb_serial_jtag`: the port is the chip's own USB-Serial/JTAG device.
// `network_port`: the lines are set by command, one per message, so the
// tight sequence, which relies on setting both at once, is left out.
std::vector<ResetStrategy> reset_sequence(BeforeReset before, bool usb_serial_jtag,
                                          bool network_port = false);

// Puts the chip into download mode. Returns early, without the waits, once
// the lines turn out to be unsupported.
void reset_into_bootloader(ModemLines& lines, const ResetStrategy& strategy);

// The --after hard_reset pulse on RTS; `long_pulse` for USB-OTG consoles.
void hard_reset(ModemLines& lines, bool long_pulse);

}  // namespace esptool
