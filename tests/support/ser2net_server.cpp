#include "support/ser2net_server.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>
#include <vector>

namespace netport {

namespace {

using Clock = std::chrono::steady_clock;
// Past this limit, launch kills the child and throws.
constexpr auto start_time_limit = std::chrono::seconds(10);
constexpr auto stop_time_limit = std::chrono::seconds(5);

bool executable(const std::string& path) {
    return ::access(path.c_str(), X_OK) == 0;
}

// Ports the kernel just handed out on loopback, all held at once so they
// differ; ser2net binds them right after.
std::vector<std::uint16_t> free_loopback_ports(std::size_t count) {
    // Binding with sin_port left zero lets the kernel choose a port, and getsockname reads that
    // choice back. No socket is closed before the loop ends, so the same port cannot come back
    // twice.
    std::vector<int> sockets;
    std::vector<std::uint16_t> ports;
    for (std::size_t i = 0; i < count; ++i) {
        const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        if (fd >= 0) {
            sockets.push_back(fd);
        }
        // Any failure ends the loop early. ports is then shorter than count, so the check below
        // throws, but only after the opened sockets are closed.
        if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
            ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
            break;
        }
        ports.push_back(ntohs(address.sin_port));
    }
    for (const int fd : sockets) {
        ::close(fd);
    }
    if (ports.size() != count) {
        throw std::runtime_error("cannot find free ports on 127.0.0.1");
    }
    return ports;
}

// True once a socket listens on 127.0.0.1:port (Linux lists them in /proc).
bool listening(std::uint16_t port) {
    std::ifstream table("/proc/net/tcp");
    std::string line;
    char wanted[32];
    std::snprintf(wanted, sizeof wanted, "0100007F:%04X", port);
    std::getline(table, line);
    while (std::getline(table, line)) {
        std::istringstream fields(line);
        std::string slot, local, remote, state;
        fields >> slot >> local >> remote >> state;
        if (local == wanted && state == "0A") {
            return true;
        }
    }
    return false;
}

}  // namespace

// Empty segments, such as the one an unset PATH leaves, are skipped. The loop runs while start <=
// size so the last segment is read: npos from find is clamped to size, and start then moves past
// size.
std::string ser2net_program() {
    const char* path = std::getenv("PATH");
    std::string folders = path != nullptr ? path : "";
    folders += ":/usr/sbin:/sbin";
    std::size_t start = 0;
    while (start <= folders.size()) {
        const std::size_t end = std::min(folders.find(':', start), folders.size());
        const std::string folder = folders.substr(start, end - start);
        if (!folder.empty() && executable(folder + "/ser2net")) {
            return folder + "/ser2net";
        }
        start = end + 1;
    }
    return {};
}

Ser2netServer::Ser2netServer(const std::vector<std::string>& devices) {
    const std::string program = ser2net_program();
    if (program.empty()) {
        throw std::runtime_error("ser2net is not installed (Debian package ser2net)");
    }
    char folder_template[] = "/tmp/tolvane-ser2net.XXXXXX";
    if (::mkdtemp(folder_template) == nullptr) {
        throw std::runtime_error("cannot make a temporary folder");
    }
    folder_ = folder_template;
    ports_ = free_loopback_ports(devices.size());
    const std::string configuration = folder_ + "/ser2net.yaml";
    {
        // Only loopback; the devices have no modem lines ("local"); a new
        // client replaces a stale one; bytes from the board go out as they
        // come (ser2net's default "chardelay" holds each reply about 4 ms,
        // a fifth more time for a write). 9600 baud, which no client uses, so
        // the line's rate shows that the client's setting went through.
        std::ofstream out(configuration);
        out << "%YAML 1.1\n---\n";
        for (std::size_t i = 0; i < devices.size(); ++i) {
            out << "connection: &board" << i << "\n"
                << "  accepter: telnet(rfc2217),tcp(nodelay),127.0.0.1," << ports_[i] << "\n"
                << "  connector: serialdev," << devices[i] << ",9600n81,local\n"
                << "  options:\n"
                << "    kickolduser: true\n"
                << "    chardelay: false\n";
        }
        // The stream is checked once, after all writes. The folder is removed here because a
        // constructor that throws never runs the destructor.
        if (!out) {
            std::filesystem::remove_all(folder_);
            throw std::runtime_error("cannot write " + configuration);
        }
    }
    try {
        launch();
    } catch (const std::exception&) {
        std::filesystem::remove_all(folder_);
        throw;
    }
}

void Ser2netServer::launch() {
    // The program is looked up again rather than stored. The configuration on disk is the one the
    // constructor wrote, so a relaunch serves the same ports.
    const std::string program = ser2net_program();
    const std::string configuration = folder_ + "/ser2net.yaml";
    const std::string log = folder_ + "/ser2net.log";
    pid_ = ::fork();
    // In the child, output goes to ser2net.log. _exit(127) runs only if execl fails, and it skips
    // the atexit handlers and stream flushes the child inherited from the parent.
    if (pid_ == 0) {
        const int output = ::open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        if (output >= 0) {
            ::dup2(output, 1);
            ::dup2(output, 2);
        }
        // -n: stay in the foreground; -u: no UUCP lock files; -P: its pid
        // file in our folder, not in /run.
        const std::string pid_file = folder_ + "/ser2net.pid";
        ::execl(program.c_str(), "ser2net", "-n", "-u", "-c", configuration.c_str(), "-P",
                pid_file.c_str(), static_cast<char*>(nullptr));
        ::_exit(127);
    }
    if (pid_ < 0) {
        throw std::runtime_error("cannot start ser2net");
    }
    const auto deadline = Clock::now() + start_time_limit;
    const auto all_listening = [this] {
        return std::all_of(ports_.begin(), ports_.end(), listening);
    };
    while (!all_listening()) {
        int status = 0;
        // This call has already reaped a child that exited, so pid_ is cleared and stop will
        // neither signal nor wait on it.
        if (::waitpid(pid_, &status, WNOHANG) == pid_) {
            pid_ = -1;
            throw std::runtime_error("ser2net exited at start");
        }
        if (Clock::now() >= deadline) {
            stop(SIGKILL);
            throw std::runtime_error("ser2net did not listen on its ports in time");
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

void Ser2netServer::start_again() {
    // Does nothing while a child is held, so it relaunches only after kill() or after a failed
    // launch has left pid_ at -1.
    if (pid_ <= 0) {
        launch();
    }
}

Ser2netServer::~Ser2netServer() {
    stop(SIGTERM);
    std::error_code ignored;
    std::filesystem::remove_all(folder_, ignored);
}

std::string Ser2netServer::url(std::size_t index) const {
    return "rfc2217://127.0.0.1:" + std::to_string(ports_.at(index));
}

void Ser2netServer::kill() {
    stop(SIGKILL);
}

void Ser2netServer::stop(int signal) {
    if (pid_ <= 0) {
        return;
    }
    ::kill(pid_, signal);
    const auto deadline = Clock::now() + stop_time_limit;
    int status = 0;
    // waitpid returns 0 while the child is still running. It returns the child's pid once reaped,
    // or -1 on error, and both end the loop.
    while (::waitpid(pid_, &status, WNOHANG) == 0) {
        if (Clock::now() >= deadline) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, &status, 0);
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    pid_ = -1;
}

}  // namespace netport
