#pragma once

#include <sys/types.h>
#include <cstdint>
#include <string>
#include <vector>

namespace netport {

// One ser2net serving devices as RFC 2217 ports on 127.0.0.1, each at a free
// port, from a configuration written for them, as on a test rack. Stopped on
// destruction.
class Ser2netServer {
  public:
    // Throws std::runtime_error when ser2net is missing or does not listen
    // within a few seconds.
    explicit Ser2netServer(const std::vector<std::string>& devices);
    explicit Ser2netServer(const std::string& device)
        : Ser2netServer(std::vector<std::string>{device}) {}
    ~Ser2netServer();
    Ser2netServer(const Ser2netServer&) = delete;
    Ser2netServer& operator=(const Ser2netServer&) = delete;

    // The TCP port of the `index`th device.
    std::uint16_t port(std::size_t index = 0) const { return ports_.at(index); }
    // rfc2217://127.0.0.1:PORT
    std::string url(std::size_t index = 0) const;
    // SIGKILL, as when the server machine dies; waits for it to be gone.
    void kill();
    // Starts the server again, on the same ports, after kill().
    void start_again();

  private:
    // Starts ser2net on the configuration and waits until it listens.
    void launch();
    void stop(int signal);

    std::string folder_;
    std::vector<std::uint16_t> ports_;
    pid_t pid_ = -1;
};

// Where ser2net is installed (PATH, then /usr/sbin and /sbin); empty when
// it is not.
std::string ser2net_program();

}  // namespace netport
