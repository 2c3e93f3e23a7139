/*
 * Formats printf-style text by measuring its length first, then writing it into a string sized to
 * fit.
 */
#include "esptool/base/text_format.h"

#include <cstdarg>
#include <cstdio>

namespace esptool {

std::string format(const char* pattern, ...) {
    va_list arguments;
    va_start(arguments, pattern);
    va_list measuring;
    va_copy(measuring, arguments);
    const int length = std::vsnprintf(nullptr, 0, pattern, measuring);
    va_end(measuring);
    std::string text;
    if (length > 0) {
        text.resize(static_cast<std::size_t>(length));
        // One more than the size leaves room for the NUL that std::string keeps past its end; an
        // empty or failed format leaves the text empty.
        std::vsnprintf(text.data(), text.size() + 1, pattern, arguments);
    }
    va_end(arguments);
    return text;
}

}  // namespace esptool
