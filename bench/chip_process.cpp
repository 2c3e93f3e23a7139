/*
 * Starts the simulator as a child whose standard output is a pipe, takes the first line it prints
 * as the device path, and on stop or destruction sends it SIGTERM and reaps it. The path is read
 * inside the constructor, so device_path() is set once construction succeeds; stop() sets pid_ to
 * -1, so any later call, the destructor's included, does nothing.
 */
#include "chip_process.h"

#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>

extern char** environ;

namespace bench {

namespace {

// The first line the simulator prints, waiting at most 10 s for it.
std::string read_first_line(int fd) {
    std::string line;
    char c = 0;
    while (true) {
        pollfd watch{fd, POLLIN, 0};
        // Each byte may wait up to 10 s; a timeout, a poll error or end of file gives an empty
        // string, which the constructor treats as failure.
        if (::poll(&watch, 1, 10'000) <= 0 || ::read(fd, &c, 1) != 1)
            return {};
        if (c == '\n')
            return line;
        line += c;
    }
}

}  // namespace

ChipProcess::ChipProcess(const std::string& simulator, const std::vector<std::string>& arguments) {
    int pipe_fds[2];
    if (::pipe(pipe_fds) != 0)
        throw std::runtime_error(std::string("cannot make a pipe: ") + std::strerror(errno));
    std::vector<std::string> words = {simulator};
    words.insert(words.end(), arguments.begin(), arguments.end());
    std::vector<char*> argv;
    for (auto& word : words)
        argv.push_back(word.data());
    argv.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, pipe_fds[1], STDOUT_FILENO);
    posix_spawn_file_actions_addclose(&actions, pipe_fds[0]);
    const int error = ::posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(pipe_fds[1]);
    if (error != 0) {
        ::close(pipe_fds[0]);
        pid_ = -1;
        throw std::runtime_error("cannot start " + simulator + ": " + std::strerror(error));
    }
    // The parent's write end is already closed, so a child that exits shows up here as end of
    // file.
    device_path_ = read_first_line(pipe_fds[0]);
    ::close(pipe_fds[0]);
    if (device_path_.empty()) {
        stop();
        throw std::runtime_error(simulator + " did not print its device path");
    }
}

ChipProcess::~ChipProcess() {
    stop();
}

void ChipProcess::stop() {
    if (pid_ < 0)
        return;
    ::kill(pid_, SIGTERM);
    int status = 0;
    // Only an interrupted wait is retried.
    while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
    }
    pid_ = -1;
}

}  // namespace bench
