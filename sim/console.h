#pragma once

namespace vchip {

// The console the ROM serves download mode on.
enum class Console { kUart, kUsbSerialJtag, kUsbOtg };

// Its name on the command line and in messages: uart, usb-serial-jtag, usb-otg.
const char* console_name(Console console);

}  // namespace vchip
