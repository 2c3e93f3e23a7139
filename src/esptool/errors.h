#pragma once

#include <stdexcept>
#include <string>

namespace esptool {

// A failure esptool reports as "A fatal error occurred: ..."; the worker
// prints the bare message and exits with status 2.
class FatalError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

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
