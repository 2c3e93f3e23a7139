#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

namespace bench {

// The simulated chip in a process of its own (tolvane-virtual-esp), so that
// its flash does not count in the memory of the process that measures.
class ChipProcess {
  public:
    // Starts `simulator` with `arguments` and reads the device path it
    // prints first. Throws std::runtime_error.
    ChipProcess(const std::string& simulator, const std::vector<std::string>& arguments);
    ~ChipProcess();  // stops the simulator
    ChipProcess(const ChipProcess&) = delete;
    ChipProcess& operator=(const ChipProcess&) = delete;

    const std::string& device_path() const { return device_path_; }
    // Stops the simulator and waits for it, so its flash file is complete.
    void stop();

  private:
    pid_t pid_ = -1;
    std::string device_path_;
};

}  // namespace bench
