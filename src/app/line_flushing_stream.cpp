/*
 * Implements the streambuf behind LineFlushingStream. overflow and xsputn collect characters in
 * pending_, and when the collected text holds a line feed or a carriage return, write_out sends
 * all of it to the descriptor. sync, which runs on flush and in the destructor, sends whatever is
 * left.
 */
#include "app/line_flushing_stream.h"

#include <unistd.h>
#include <cerrno>

LineFlushingBuffer::int_type LineFlushingBuffer::overflow(int_type ch) {
    if (traits_type::eq_int_type(ch, traits_type::eof())) {
        // eof is not a character: the call reports success and writes nothing.
        return traits_type::not_eof(ch);
    }
    const char c = traits_type::to_char_type(ch);
    return xsputn(&c, 1) == 1 ? ch : traits_type::eof();
}

std::streamsize LineFlushingBuffer::xsputn(const char* data, std::streamsize count) {
    pending_.append(data, static_cast<std::size_t>(count));
    // For example "50%\r" causes a write, while "50" waits in pending_. A failed write reports 0
    // characters taken, which the ostream treats as an error.
    if (pending_.find_first_of("\r\n") != std::string::npos && !write_out()) {
        return 0;
    }
    return count;
}

int LineFlushingBuffer::sync() {
    return write_out() ? 0 : -1;
}

bool LineFlushingBuffer::write_out() {
    std::size_t written = 0;
    while (written < pending_.size()) {
        const ssize_t n = ::write(fd_, pending_.data() + written, pending_.size() - written);
        // A write interrupted by a signal is retried.
        if (n < 0 && errno == EINTR) {
            continue;
        }
        // On any other failure, or a zero-byte write, the part already written is dropped and the
        // unwritten tail stays in pending_ for the next attempt.
        if (n <= 0) {
            pending_.erase(0, written);
            return false;
        }
        written += static_cast<std::size_t>(n);
    }
    pending_.clear();
    return true;
}
