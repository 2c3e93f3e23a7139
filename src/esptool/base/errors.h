#pragma once

#include <array>
#include <cstdint>
#include <initializer_list>
#include <optional>
#include <stdexcept>
#include <string>

namespace esptool {

// What went wrong, so callers can decide what to tolerate and which hint a
// person needs without parsing messages.
enum class ErrorCategory {
    general,           // anything without a more useful category
    no_reply,          // the chip did not answer within the time limit
    port_lost,         // the device went away (unplugged, hung up, I/O error)
    port_unavailable,  // the serial device would not open (see code() and port())
    refused,           // the ROM answered with a failure status (see code())
    unsupported,       // the ROM, or this engine, does not do what was asked
    bad_input,         // a file, an address or an option that cannot work
};

// Where the failure happened, for the hint; most failures need none.
// network_link: on the connection to a network serial port's server.
enum class ErrorContext { none, connecting, changing_baud, sending_data, network_link };

// A failure esptool reports as "A fatal error occurred: ..."; the worker
// prints what() and exits with status 2. The code that throws it adds a
// hint where it knows what a person can do about the failure; the commands
// give the others their category's hint on the way out (commands/hints.h).
class FatalError : public std::runtime_error {
  public:
    explicit FatalError(const std::string& message, ErrorCategory category = ErrorCategory::general,
                        ErrorContext context = ErrorContext::none, std::uint16_t code = 0)
        : std::runtime_error(message),
          message_(message),
          category_(category),
          context_(context),
          code_(code) {}

    // What a person can do about it, shown on a line of its own after the
    // message as "Hint: ...". Empty: none.
    FatalError& with_hint(const std::string& hint) {
        hint_ = hint;
        static_cast<std::runtime_error&>(*this) =
            std::runtime_error(hint.empty() ? message_ : message_ + "\nHint: " + hint);
        return *this;
    }
    // The serial device that would not open (port_unavailable).
    FatalError& for_port(const std::string& port) {
        port_ = port;
        return *this;
    }

    // The message without the hint; what() holds both.
    const std::string& message() const { return message_; }
    const std::string& hint() const { return hint_; }
    const std::string& port() const { return port_; }
    ErrorCategory category() const { return category_; }
    ErrorContext context() const { return context_; }
    // The ROM's two status bytes for a refusal; errno for a port that would
    // not open.
    std::uint16_t code() const { return code_; }

  private:
    std::string message_;
    std::string hint_;
    std::string port_;
    ErrorCategory category_;
    ErrorContext context_;
    std::uint16_t code_;
};

// Every category but the port's: a retry, or going on without the answer,
// may still work; a device that went away, or would not open, will not come
// back by itself.
inline constexpr std::array<ErrorCategory, 5> recoverable_categories = {
    ErrorCategory::general, ErrorCategory::no_reply, ErrorCategory::refused,
    ErrorCategory::unsupported, ErrorCategory::bad_input};

// Runs `work`; a FatalError of one of the `tolerated` categories gives
// nullopt, any other failure goes on up.
template <typename Categories, typename Work>
auto tolerating(const Categories& tolerated, Work work) -> std::optional<decltype(work())> {
    try {
        return work();
    } catch (const FatalError& failure) {
        for (ErrorCategory category : tolerated) {
            if (failure.category() == category) {
                return std::nullopt;
            }
        }
        throw;
    }
}

template <typename Work>
auto tolerating(std::initializer_list<ErrorCategory> tolerated, Work work) {
    return tolerating<std::initializer_list<ErrorCategory>, Work>(tolerated, work);
}

// As tolerating(), for work that returns nothing: true when it completed.
template <typename Categories, typename Work>
bool completed_tolerating(const Categories& tolerated, Work work) {
    return tolerating(tolerated,
                      [&] {
                          work();
                          return true;
                      })
        .has_value();
}

// esptool asks for the process to end with this status (argument errors: 2,
// no command at all: 1).
class ExitRequest : public std::exception {
  public:
    explicit ExitRequest(int status) : status_(status) {}
    int status() const { return status_; }
    const char* what() const noexcept override { return "exit requested"; }

  private:
    int status_;
};

}  // namespace esptool
