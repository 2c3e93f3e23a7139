/*
 * Replaces each @file word with the shell-split words of that file's lines and, when any file was
 * used, echoes the expanded command line on `out`. read_argument_file checks the path with stat
 * before opening it, opens it without blocking, checks the opened descriptor again, then reads it
 * in chunks under a 1 MiB cap. Every failure goes through refuse, which throws a bad-input
 * FatalError naming the quoted path.
 */
#include "esptool/cli/argument_files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <cerrno>
#include <cstring>

#include "esptool/base/errors.h"
#include "esptool/base/unique_fd.h"
#include "esptool/cli/python_literals.h"

namespace esptool {

namespace {

// Argument files hold a few options and file names; anything bigger is a
// wrong file, and reading it whole could take all memory.
constexpr off_t argument_file_limit = 1024 * 1024;
const char* const too_big = "it is larger than 1 MiB, too big for a list of arguments";

// The path is shown through python_repr, so it appears quoted as esptool would print it.
[[noreturn]] void refuse(const std::string& path, const std::string& reason) {
    throw FatalError("Cannot read the argument file " + python_repr(path) + ": " + reason,
                     ErrorCategory::bad_input);
}

void refuse_unless_regular(const std::string& path, const struct stat& info) {
    // Directories are tested first because they are not regular files either, and this gives them
    // the more specific message.
    if (S_ISDIR(info.st_mode)) {
        refuse(path, "it is a directory");
    }
    if (!S_ISREG(info.st_mode)) {
        refuse(path, "it is not a regular file (pipes and devices are not read as arguments)");
    }
    // A file of exactly 1 MiB passes; one byte more is refused.
    if (info.st_size > argument_file_limit) {
        refuse(path, too_big);
    }
}

std::string read_argument_file(const std::string& path) {
    // Looked at before opening: opening a FIFO waits for a writer, and
    // opening a serial device may reset the board on it.
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0) {
        refuse(path, std::strerror(errno));
    }
    refuse_unless_regular(path, info);
    // O_NONBLOCK keeps the open from hanging if a FIFO was put in place after the stat, and
    // O_NOCTTY stops a terminal device from becoming the controlling terminal.
    const UniqueFd file(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    if (!file.valid()) {
        refuse(path, std::strerror(errno));
    }
    if (::fstat(file.get(), &info) != 0) {
        refuse(path, std::strerror(errno));
    }
    refuse_unless_regular(path, info);  // it may have been swapped since
    std::string content;
    char buffer[16 * 1024];
    for (;;) {
        const ssize_t count = ::read(file.get(), buffer, sizeof buffer);
        if (count == 0) {
            return content;
        }
        if (count < 0) {
            // A read interrupted by a signal is retried rather than reported.
            if (errno == EINTR) {
                continue;
            }
            refuse(path, std::strerror(errno));
        }
        content.append(buffer, static_cast<std::size_t>(count));
        // Checked after each append, so a file that grows past the cap is refused as soon as the
        // total exceeds it.
        if (content.size() > static_cast<std::size_t>(argument_file_limit)) {
            refuse(path, too_big);  // it grew while being read
        }
    }
}

}  // namespace

std::vector<std::string> expand_argument_files(const std::vector<std::string>& args,
                                               std::ostream& out) {
    std::vector<std::string> expanded;
    bool any_file = false;
    for (const auto& arg : args) {
        if (!arg.starts_with('@')) {
            expanded.push_back(arg);
            continue;
        }
        any_file = true;
        // A bare "@" gives an empty path, which stat refuses.
        const std::string path = arg.substr(1);
        const std::string content = read_argument_file(path);
        std::size_t start = 0;
        // Lines split on '\n'; a final newline adds no empty line, because start then equals the
        // size. Words read from a file are not expanded again, so an "@x" inside a file stays a
        // plain word.
        while (start < content.size()) {
            std::size_t end = content.find('\n', start);
            if (end == std::string::npos) {
                end = content.size();
            }
            std::string line = content.substr(start, end - start);
            start = end + 1;
            // Strips Windows line endings: "a b\r\nc" yields the lines "a b" and "c".
            if (!line.empty() && line.back() == '\r') {
                line.pop_back();
            }
            const auto words = split_shell_words(line, path);
            expanded.insert(expanded.end(), words.begin(), words.end());
        }
    }
    if (any_file) {
        // std::endl flushes, so the echo appears before any later output or error.
        out << "esptool.py " << join(expanded, " ") << std::endl;
    }
    return expanded;
}

}  // namespace esptool
