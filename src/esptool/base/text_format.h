#pragma once

#include <string>

namespace esptool {

// printf-style formatting into a string of whatever length the text needs,
// so a long path is never cut short in a message.
[[gnu::format(printf, 1, 2)]] std::string format(const char* pattern, ...);

}  // namespace esptool
