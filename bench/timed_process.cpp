/*
 * Runs a child process and measures it. run_timed builds a null-terminated argv and spawns the
 * program, with stdin from /dev/null and stdout and stderr both going to one file. It waits with
 * wait_for_exit up to the limit, sends SIGKILL if the limit passes, and then reaps the child with
 * wait4 to get its status and peak memory. wait_for_exit only observes the exit and leaves the
 * child unreaped, so that wait4 can collect its status and resource usage. own_folder and median
 * are small helpers for the benchmarks.
 */
#include "timed_process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <thread>

extern char** environ;

namespace bench {

namespace {

using Clock = std::chrono::steady_clock;

// Waits for the child's exit with a pidfd, so the wake-up is at the exit
// itself rather than at the next tick of a polling loop.
bool wait_for_exit(pid_t pid, std::chrono::milliseconds limit) {
    // Called through syscall(); a negative result sends the wait to the polling loop below.
    const int pidfd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
    if (pidfd >= 0) {
        pollfd watch{pidfd, POLLIN, 0};
        int ready;
        do {
            // poll returns above 0 once the process has exited and 0 at the limit; after EINTR it
            // restarts with the full limit, so signals can lengthen the wait.
            ready = ::poll(&watch, 1, static_cast<int>(limit.count()));
        } while (ready < 0 && errno == EINTR);
        ::close(pidfd);
        return ready > 0;
    }
    // Kernels before 5.3: poll the child every millisecond.
    const auto deadline = Clock::now() + limit;
    siginfo_t info{};
    while (Clock::now() < deadline) {
        info.si_pid = 0;
        // WNOWAIT leaves the child waitable so wait4 in run_timed can still reap it with its
        // rusage; si_pid is cleared each pass because it stays 0 when nothing has exited.
        if (::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 &&
            info.si_pid == pid) {
            return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return false;
}

}  // namespace

TimedRun run_timed(const std::vector<std::string>& command, const std::string& output_path,
                   std::chrono::milliseconds limit) {
    TimedRun run;
    std::vector<char*> argv;
    for (const auto& word : command)
        argv.push_back(const_cast<char*>(word.c_str()));
    argv.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, output_path.c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0644);
    // The dup2 action runs after the open, so stderr goes to the same output file.
    posix_spawn_file_actions_adddup2(&actions, STDOUT_FILENO, STDERR_FILENO);

    pid_t pid = 0;
    // Taken before the spawn, so the wall time includes starting the process.
    const auto started_at = Clock::now();
    const int spawn_error = ::posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (spawn_error != 0) {
        run.error = std::string("cannot start ") + argv[0] + ": " + std::strerror(spawn_error);
        return run;
    }
    run.started = true;
    if (!wait_for_exit(pid, limit)) {
        // exit_status stays -1, because a killed child does not exit normally.
        run.timed_out = true;
        ::kill(pid, SIGKILL);
    }
    int status = 0;
    rusage usage{};
    // This blocking wait also covers a child just sent SIGKILL; it retries only on EINTR.
    while (::wait4(pid, &status, 0, &usage) < 0 && errno == EINTR) {
    }
    run.wall = Clock::now() - started_at;
    run.peak_memory_kib = usage.ru_maxrss;
    if (WIFEXITED(status))
        run.exit_status = WEXITSTATUS(status);
    return run;
}

std::string own_folder() {
    std::error_code error;
    const auto self = std::filesystem::read_symlink("/proc/self/exe", error);
    // On error "." is returned, so paths built from it are relative to the current folder.
    return error ? std::string(".") : self.parent_path().string();
}

double median(std::vector<double> values) {
    if (values.empty())
        return 0;
    std::sort(values.begin(), values.end());
    const std::size_t middle = values.size() / 2;
    // An even count averages the two middle values: {1, 2, 3, 4} gives (2 + 3) / 2 = 2.5.
    return values.size() % 2 ? values[middle] : (values[middle - 1] + values[middle]) / 2;
}

}  // namespace bench
