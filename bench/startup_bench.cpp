// bench_startup: how long `tolvane_gui --run-esptool version` takes from
// process start to reaped exit, the cost every worker run pays up front.

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "options.h"
#include "timed_process.h"

namespace {

// main returns 0 only when the median of the recorded runs is below this many milliseconds.
constexpr double kTargetMs = 30;
// Warm-up runs are executed and must succeed, but their times are not recorded.
constexpr int kWarmUps = 3;
constexpr std::chrono::seconds kRunLimit{10};

constexpr const char* kUsage =
    "usage: bench_startup [--runs N] [--program PATH]\n"
    "  PATH defaults to tolvane_gui beside this program.\n";

}  // namespace

int main(int argc, char** argv) {
    int runs = 50;
    // With no --program, the program is looked for beside this executable, or in the current
    // folder when /proc/self/exe cannot be read.
    std::string program = bench::own_folder() + "/tolvane_gui";
    bench::parse_options(argc, argv, "bench_startup", kUsage,
                         [&](const std::string& name, const std::string& value) -> std::string {
                             if (name == "--runs")
                                 return bench::take_count(name, value, 1, 1000, runs);
                             if (name == "--program") {
                                 program = value;
                                 return {};
                             }
                             // An empty returned string accepts the option; any other string is
                             // the error message.
                             return "bad argument '" + name + "'";
                         });

    const std::vector<std::string> command = {program, "--run-esptool", "version"};
    // The first run also checks that this is the program that answers.
    // A name of its own: a fixed one in the shared /tmp could be another
    // run's file, or a link someone left there.
    std::string check_path =
        (std::filesystem::temp_directory_path() / "bench_startup.XXXXXX").string();
    const int check_fd = ::mkstemp(check_path.data());
    if (check_fd < 0) {
        std::fprintf(stderr, "bench_startup: cannot make a temporary file: %s\n",
                     std::strerror(errno));
        return 1;
    }
    ::close(check_fd);
    // Only this check run writes to a real file, so its output can be inspected; the timed runs
    // below discard theirs into /dev/null.
    const bench::TimedRun check = bench::run_timed(command, check_path, kRunLimit);
    std::ifstream in(check_path);
    const std::string output{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    // The file is removed before the result is judged, so it is gone on both the success and the
    // failure path.
    std::filesystem::remove(check_path);
    // check.error is empty unless spawning failed, so for a program that ran, only its output is
    // printed.
    if (!check.started || check.exit_status != 0 || output.find("4.11.0") == std::string::npos) {
        std::fprintf(stderr, "bench_startup: %s --run-esptool version did not answer: %s%s\n",
                     program.c_str(), check.error.c_str(), output.c_str());
        return 1;
    }

    std::vector<double> millis;
    // With the defaults this loop makes 3 + 50 = 53 runs and records those with indices 3 to 52.
    for (int i = 0; i < kWarmUps + runs; ++i) {
        const bench::TimedRun run = bench::run_timed(command, "/dev/null", kRunLimit);
        // One failed run aborts the benchmark; a killed run reports status -1 because it did not
        // exit normally.
        if (run.timed_out || run.exit_status != 0) {
            std::fprintf(stderr, "bench_startup: run %d failed (status %d%s)\n", i + 1,
                         run.exit_status, run.timed_out ? ", timed out" : "");
            return 1;
        }
        if (i >= kWarmUps)
            millis.push_back(run.wall.count() * 1000);
    }
    // low and high point into millis and are dereferenced in the report below.
    const auto [low, high] = std::minmax_element(millis.begin(), millis.end());
    const double middle = bench::median(millis);
    std::printf("%s --run-esptool version, %d runs after %d warm-ups, start to reaped exit:\n",
                program.c_str(), runs, kWarmUps);
    std::printf("median %.1f ms, min %.1f ms, max %.1f ms (target: median under %.0f ms: %s)\n",
                middle, *low, *high, kTargetMs, middle < kTargetMs ? "met" : "missed");
    // The exit status mirrors the target, so scripts can use the benchmark as a pass/fail check.
    return middle < kTargetMs ? 0 : 1;
}
