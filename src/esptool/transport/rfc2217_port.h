#pragma once

#include <cstdint>
#include <memory>

#include "esptool/transport/rfc2217_address.h"
#include "esptool/transport/serial_port.h"

namespace esptool {

// Connects to an RFC 2217 server (ser2net, for instance) and sets the line to
// `baud` 8N1. Throws FatalError whose message says what to check.
std::unique_ptr<SerialPort> open_rfc2217_port(const Rfc2217Address& address, std::uint32_t baud);

}  // namespace esptool
