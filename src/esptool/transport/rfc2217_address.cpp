#include "esptool/transport/rfc2217_address.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdlib>
#include <string_view>

#include "esptool/base/errors.h"

namespace esptool {

namespace {

constexpr std::string_view scheme = "rfc2217://";
const char* const url_form =
    "Write it as rfc2217://HOST:PORT, optionally followed by ?ign_set_control and "
    "&timeout=SECONDS.";

bool starts_with_scheme(const std::string& text) {
    if (text.size() < scheme.size()) {
        return false;
    }
    return std::equal(scheme.begin(), scheme.end(), text.begin(), [](char expected, char given) {
        return expected == std::tolower(static_cast<unsigned char>(given));
    });
}

[[noreturn]] void refuse(const std::string& url, const std::string& reason) {
    throw FatalError("The network port " + url + " is not valid: " + reason + ". " + url_form,
                     ErrorCategory::bad_input);
}

std::uint16_t parse_port_number(const std::string& url, const std::string& text) {
    // The five-digit cap keeps strtol far from overflow, and isdigit rejects signs, so "+80" and
    // "-1" fail here; leading zeros pass ("00080" is 80).
    if (text.empty() || text.size() > 5 || !std::all_of(text.begin(), text.end(), [](char c) {
            return std::isdigit(static_cast<unsigned char>(c));
        })) {
        refuse(url, "the port '" + text + "' is not a number from 1 to 65535");
    }
    const long number = std::strtol(text.c_str(), nullptr, 10);
    // Catches "0" and "65536" to "99999", which have the right shape but fall out of range.
    if (number < 1 || number > 65535) {
        refuse(url, "the port " + text + " is not from 1 to 65535");
    }
    return static_cast<std::uint16_t>(number);
}

std::chrono::milliseconds parse_timeout(const std::string& url, const std::string& text) {
    char* end = nullptr;
    const double seconds = std::strtod(text.c_str(), &end);
    // end must reach the last character, so "3s" is refused; "inf" and "nan" fail isfinite.
    if (text.empty() || end != text.c_str() + text.size() || !std::isfinite(seconds) ||
        seconds <= 0 || seconds > 3600) {
        refuse(url, "timeout=" + text + " is not a number of seconds above 0 and up to 3600");
    }
    // Rounds up to whole milliseconds: 1.5 gives 1500 ms and 0.0001 gives 1 ms, so the timeout is
    // never zero.
    return std::chrono::milliseconds(static_cast<long long>(std::ceil(seconds * 1000)));
}

// An option without '=' gets an empty value, so a bare "timeout" is refused, while
// "ign_set_control=0" still sets the flag because its value is never read.
void apply_option(Rfc2217Address& address, const std::string& option) {
    const std::size_t equals = option.find('=');
    const std::string name = option.substr(0, equals);
    const std::string value = equals == std::string::npos ? "" : option.substr(equals + 1);
    if (name == "ign_set_control") {
        address.ignore_set_control = true;
    } else if (name == "timeout") {
        address.network_timeout = parse_timeout(address.text, value);
    } else if (name == "poll_modem" || name == "logging") {
        // Accepted as esptool does; this client neither watches the modem
        // lines nor logs the negotiation.
    } else {
        refuse(address.text, "unknown option '" + name +
                                 "' (known: ign_set_control, timeout, poll_modem, logging)");
    }
}

}  // namespace

bool is_rfc2217_url(const std::string& port) {
    return starts_with_scheme(port);
}

Rfc2217Address parse_rfc2217_url(const std::string& url) {
    Rfc2217Address address;
    address.text = url;
    if (!starts_with_scheme(url)) {
        refuse(url, "it does not start with rfc2217://");
    }
    std::string rest = url.substr(scheme.size());
    std::string query;
    if (const std::size_t mark = rest.find('?'); mark != std::string::npos) {
        query = rest.substr(mark + 1);
        rest.erase(mark);
    }
    if (!rest.empty() && rest.back() == '/') {
        rest.pop_back();
    }
    // Rejects paths and user@host credentials.
    if (rest.find('/') != std::string::npos || rest.find('@') != std::string::npos) {
        refuse(url, "only a host and a port may follow rfc2217://");
    }
    std::string port_text;
    if (!rest.empty() && rest.front() == '[') {
        // An IPv6 address in brackets: rfc2217://[::1]:4000
        const std::size_t close = rest.find(']');
        // Also refuses "[::1]" with nothing after the bracket; "[::1]:" passes here and is refused
        // later because its port text is empty.
        if (close == std::string::npos || close + 1 >= rest.size() || rest[close + 1] != ':') {
            refuse(url, "an IPv6 address needs its port after the bracket, as [::1]:4000");
        }
        // "[]:4000" leaves the host empty, which the check below refuses.
        address.host = rest.substr(1, close - 1);
        port_text = rest.substr(close + 2);
    } else {
        // The last colon splits host from port, so an unbracketed "::1:4000" yields host "::1",
        // which the next check refuses.
        const std::size_t colon = rest.rfind(':');
        if (colon == std::string::npos) {
            refuse(url, "the port number is missing");
        }
        address.host = rest.substr(0, colon);
        port_text = rest.substr(colon + 1);
        if (address.host.find(':') != std::string::npos) {
            refuse(url, "put an IPv6 address in brackets, as [::1]:4000");
        }
    }
    if (address.host.empty()) {
        refuse(url, "the host is missing");
    }
    address.port = parse_port_number(url, port_text);
    std::size_t start = 0;
    // Empty pieces are skipped, so "?&timeout=5&" works. After a trailing '&', start equals the
    // size, find gives npos, end is clamped to the size and start moves past it, which ends the
    // loop. A repeated option overrides the earlier one: "timeout=1&timeout=2" keeps 2 s.
    while (start <= query.size() && !query.empty()) {
        const std::size_t end = std::min(query.find('&', start), query.size());
        if (end > start) {
            apply_option(address, query.substr(start, end - start));
        }
        start = end + 1;
    }
    return address;
}

}  // namespace esptool
