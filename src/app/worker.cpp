#include "worker.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>

#include "cli.h"
#include "errors.h"
#include "line_flushing_stream.h"

namespace {

// Any failure other than esptool's own: distinct from its statuses 1 and 2.
constexpr int UNEXPECTED_FAILURE = 3;
constexpr int LOG_UNAVAILABLE = 4;

// Points the process's standard output and error at the worker log for as
// long as it lives, so that anything written there lands in the log too.
class LogRedirection {
  public:
    explicit LogRedirection(int log_fd)
        : saved_out_(::dup(STDOUT_FILENO)), saved_err_(::dup(STDERR_FILENO)) {
        ::dup2(log_fd, STDOUT_FILENO);
        ::dup2(log_fd, STDERR_FILENO);
        ::close(log_fd);
    }

    ~LogRedirection() {
        std::fflush(stdout);
        std::fflush(stderr);
        ::dup2(saved_out_, STDOUT_FILENO);
        ::dup2(saved_err_, STDERR_FILENO);
        ::close(saved_out_);
        ::close(saved_err_);
    }

    LogRedirection(const LogRedirection&) = delete;
    LogRedirection& operator=(const LogRedirection&) = delete;

  private:
    int saved_out_;
    int saved_err_;
};

int run_entry(const std::vector<std::string>& args) {
    LineFlushingStream out(STDOUT_FILENO);
    LineFlushingStream err(STDERR_FILENO);
    try {
        esptool::run_command_line(args, out, err);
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
    const char* log_path = std::getenv("TOLVANE_WORKER_LOG");
    if (log_path == nullptr || *log_path == '\0') {
        return run_entry(args);
    }
    const int log_fd = ::open(log_path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (log_fd < 0) {
        std::fprintf(stderr, "Cannot open the worker log %s: %s\n", log_path, std::strerror(errno));
        return LOG_UNAVAILABLE;
    }
    LogRedirection redirection(log_fd);
    return run_entry(args);
}
