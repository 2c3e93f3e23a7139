/*
 * Sends rfc2217 URLs to the network opener with the parsed URL, and opens any other port name as a
 * local serial device.
 */
#include "esptool/transport/open_port.h"

#include "esptool/transport/rfc2217_port.h"

namespace esptool {

std::unique_ptr<SerialPort> open_port(const std::string& port, std::uint32_t baud) {
    if (is_rfc2217_url(port)) {
        return open_rfc2217_port(parse_rfc2217_url(port), baud);
    }
    return open_serial_port(port, baud);
}

bool is_network_port(const std::string& port) {
    return is_rfc2217_url(port);
}

}  // namespace esptool
