#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "esptool/transport/serial_port.h"

namespace esptool {

// Opens what --port names: an rfc2217:// URL over the network, anything else
// as a local device. Throws FatalError: port_unavailable for a local device
// that would not open, with the hint set for a network port.
std::unique_ptr<SerialPort> open_port(const std::string& port, std::uint32_t baud);

// True for a port reached over the network, where the device's USB ids are
// unknown and the reset lines are set by command.
bool is_network_port(const std::string& port);

}  // namespace esptool
