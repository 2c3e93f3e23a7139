#include "app/worker.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>

#include "app/line_flushing_stream.h"
#include "esptool/base/errors.h"
#include "esptool/cli/cli.h"
#include "tool/worker_protocol.h"

namespace {

// Any failure other than esptool's own: distinct from its statuses 1 and 2.
constexpr int UNEXPECTED_FAILURE = 3;
constexpr int LOG_UNAVAILABLE = 4;

// Points the process's standard output and error at the worker log while it
// lives, so that anything written there lands in the log too.
class LogRedirection {
  public:
    // The standard streams are saved before the log is opened: when one of
    // them is closed, the log takes its number and must not be closed with it.
    LogRedirection()
        : saved_out_(::fcntl(STDOUT_FILENO, F_DUPFD_CLOEXEC, STDERR_FILENO + 1)),
          saved_err_(::fcntl(STDERR_FILENO, F_DUPFD_CLOEXEC, STDERR_FILENO + 1)) {}

    bool open(const char* path) {
        // A log path that has become a symbolic link (a cleaned-up temporary
        // file replaced by someone else) must not truncate what it points to.
        // Non-blocking only while opening: a FIFO with no reader fails at once.
        const int log_fd =
            ::open(path, O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0644);
        if (log_fd < 0) {
            return false;
        }
        ::fcntl(log_fd, F_SETFL, ::fcntl(log_fd, F_GETFL) & ~O_NONBLOCK);
        ::dup2(log_fd, STDOUT_FILENO);
        ::dup2(log_fd, STDERR_FILENO);
        if (log_fd > STDERR_FILENO) {
            ::close(log_fd);
        }
        redirected_ = true;
        return true;
    }

    ~LogRedirection() {
        if (redirected_) {
            std::fflush(stdout);
            std::fflush(stderr);
            restore(saved_out_, STDOUT_FILENO);
            restore(saved_err_, STDERR_FILENO);
        } else {
            ::close(saved_out_);
            ::close(saved_err_);
        }
    }

    LogRedirection(const LogRedirection&) = delete;
    LogRedirection& operator=(const LogRedirection&) = delete;

  private:
    static void restore(int saved, int target) {
        if (saved < 0) {
            ::close(target);  // it was closed before: closing it closes the log
            return;
        }
        ::dup2(saved, target);
        ::close(saved);
    }

    int saved_out_;
    int saved_err_;
    bool redirected_ = false;
};

int run_entry(const std::vector<std::string>& args) {
    LineFlushingStream out(STDOUT_FILENO);
    LineFlushingStream err(STDERR_FILENO);
    try {
        esptool::run_command_line(args, out, err, esptool::bundled_commands(),
                                  ::isatty(STDOUT_FILENO) == 1);
        out.flush();
        err.flush();
        return 0;
    } catch (const esptool::FatalError& error) {
        out.flush();
        err << error.what() << '\n';
        err.flush();
        return 2;
    } catch (const esptool::ExitRequest& request) {
        out.flush();
        err.flush();
        return request.status();
    } catch (...) {
        // The log keeps only what esptool wrote; the failure adds nothing.
        return UNEXPECTED_FAILURE;
    }
}

}  // namespace

int run_esptool_worker(const std::vector<std::string>& args) {
    const char* log_path = std::getenv(WORKER_LOG_VARIABLE);
    if (log_path == nullptr || *log_path == '\0') {
        return run_entry(args);
    }
    LogRedirection redirection;
    if (!redirection.open(log_path)) {
        const char* reason = errno == ELOOP ? "it is a symbolic link" : std::strerror(errno);
        std::fprintf(stderr, "Cannot open the worker log %s: %s\n", log_path, reason);
        return LOG_UNAVAILABLE;
    }
    return run_entry(args);
}
