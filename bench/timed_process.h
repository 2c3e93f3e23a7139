#pragma once

#include <chrono>
#include <string>
#include <vector>

namespace bench {

struct TimedRun {
    bool started = false;
    bool timed_out = false;  // killed at the limit
    int exit_status = -1;    // -1 when it did not exit normally
    std::chrono::duration<double> wall{0};
    long peak_memory_kib = 0;  // the child's peak resident set (ru_maxrss)
    std::string error;         // why it could not be started
};

// Runs a program from spawn to reaped exit, stdout and stderr to
// output_path, stdin from /dev/null; killed after limit.
TimedRun run_timed(const std::vector<std::string>& command, const std::string& output_path,
                   std::chrono::milliseconds limit);

// The folder of the running executable, to find the programs built beside it.
std::string own_folder();

double median(std::vector<double> values);

}  // namespace bench
