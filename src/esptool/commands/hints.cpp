/*
 * Attaches a suggested next step to fatal errors. default_hint picks its text from the error's
 * category and then its context, and hands ports that would not open to port_open_hint.
 * with_default_hint copies the error and fills in a hint only when the thrower left it empty.
 * run_with_hints wraps a command so that every FatalError it throws leaves through that path,
 * using the system's port environment.
 */
#include "esptool/commands/hints.h"

namespace esptool {

std::string default_hint(const FatalError& failure, const PortEnvironment& environment) {
    switch (failure.category()) {
        case ErrorCategory::no_reply:
            // For no_reply, only connecting and changing baud get specific advice; every other
            // context falls through to the generic advice below.
            switch (failure.context()) {
                case ErrorContext::connecting:
                    return "hold the BOOT button, press and release EN/RESET, release BOOT, then "
                           "try again; check the USB cable and the port, or try a lower baud "
                           "rate.";
                case ErrorContext::changing_baud:
                    return "try a lower --baud value.";
                case ErrorContext::none:
                case ErrorContext::sending_data:
                case ErrorContext::network_link:
                    break;
            }
            return "check that the board is still connected and powered; if it was unplugged or "
                   "reset, reconnect it and try again, or lower the baud rate.";
        case ErrorCategory::port_lost:
            if (failure.context() == ErrorContext::network_link) {
                return "the server (ser2net) stopped, its board was unplugged, or the network "
                       "dropped. Check the server and the board, then retry.";
            }
            return "the board was probably unplugged or reset. Check the USB cable, plug the "
                   "board in again and retry.";
        case ErrorCategory::port_unavailable:
            return port_open_hint(failure.port(), failure.code(), environment);
        // A refusal gets a hint only while data is being sent, which matches the three-attempt
        // resend; in any other context the hint is empty.
        case ErrorCategory::refused:
            if (failure.context() == ErrorContext::sending_data) {
                return "the chip refused the data three times. Check the board's power supply "
                       "and the USB cable, then try again with a lower baud rate.";
            }
            return {};
        case ErrorCategory::general:
        case ErrorCategory::unsupported:
        case ErrorCategory::bad_input:
            return {};
    }
    // This is reached only if the category holds a value outside the listed enumerators.
    return {};
}

FatalError with_default_hint(const FatalError& failure, const PortEnvironment& environment) {
    FatalError hinted = failure;
    // A hint supplied by the thrower is never replaced.
    if (failure.hint().empty()) {
        hinted.with_hint(default_hint(failure, environment));
    }
    return hinted;
}

void run_with_hints(const std::function<void()>& command) {
    try {
        command();
    } catch (const FatalError& failure) {
        // Only FatalError is caught, so other exception types pass through unchanged.
        throw with_default_hint(failure);
    }
}

}  // namespace esptool
