#include "esptool/commands/hints.h"

#include "esptool/commands/port_diagnostics.h"
#include "esptool/transport/serial_port.h"

namespace esptool {

std::string hint_for(const FatalError& failure) {
    switch (failure.category()) {
        case ErrorCategory::no_reply:
            switch (failure.context()) {
                case ErrorContext::connecting:
                    return "Hint: hold the BOOT button, press and release EN/RESET, release BOOT, "
                           "then try again; check the USB cable and the port, or try a lower baud "
                           "rate.";
                case ErrorContext::changing_baud:
                    return "Hint: try a lower --baud value.";
                case ErrorContext::none:
                case ErrorContext::sending_data:
                case ErrorContext::network_link:
                    break;
            }
            return "Hint: check that the board is still connected and powered; if it was "
                   "unplugged or reset, reconnect it and try again, or lower the baud rate.";
        case ErrorCategory::port_lost:
            if (failure.context() == ErrorContext::network_link) {
                return "Hint: the server (ser2net) stopped, its board was unplugged, or the "
                       "network dropped. Check the server and the board, then retry.";
            }
            return "Hint: the board was probably unplugged or reset. Check the USB cable, plug the "
                   "board in again and retry.";
        case ErrorCategory::refused:
            if (failure.context() == ErrorContext::sending_data) {
                return "Hint: the chip refused the data three times. Check the board's power "
                       "supply and the USB cable, then try again with a lower baud rate.";
            }
            return {};
        case ErrorCategory::general:
        case ErrorCategory::unsupported:
        case ErrorCategory::bad_input:
            return {};
    }
    return {};
}

void run_with_hints(const std::function<void()>& command) {
    try {
        command();
    } catch (const PortOpenFailed& failure) {
        throw FatalError(port_open_failure_message(failure.port(), failure.error_number()),
                         ErrorCategory::bad_input);
    } catch (const FatalError& failure) {
        const std::string hint = hint_for(failure);
        if (hint.empty()) {
            throw;
        }
        throw FatalError(std::string(failure.what()) + "\n" + hint, failure.category(),
                         failure.context(), failure.code());
    }
}

}  // namespace esptool
