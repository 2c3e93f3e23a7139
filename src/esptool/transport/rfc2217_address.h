#pragma once

#include <chrono>
#include <cstdint>
#include <string>

namespace esptool {

// A network serial port as esptool users write it:
// rfc2217://HOST:PORT[?ign_set_control][&timeout=SECONDS]
struct Rfc2217Address {
    std::string text;  // as given, for messages
    std::string host;
    std::uint16_t port = 0;
    // Do not wait for the server to confirm modem-line changes: a server
    // whose device has no modem lines never confirms them.
    bool ignore_set_control = false;
    // For connecting and for every confirmation the server owes us.
    std::chrono::milliseconds network_timeout{3000};
};

// True when `port` names a network port rather than a device path.
bool is_rfc2217_url(const std::string& port);

// Throws FatalError naming what is wrong with the URL.
Rfc2217Address parse_rfc2217_url(const std::string& url);

}  // namespace esptool
