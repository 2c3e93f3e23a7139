// bench_rack_write: a test rack in miniature. The same 1 MiB write at
// 921600 baud to simulated chips with their line and flash timing modelled:
// to one board and to eight at once, one worker process per board, each
// first on its pseudo-terminal directly and then through one ser2net serving
// every board as an RFC 2217 port on 127.0.0.1.

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "image_files.h"
#include "options.h"
#include "sim/virtual_chip.h"
#include "support/ser2net_server.h"
#include "timed_process.h"

namespace {

using Clock = std::chrono::steady_clock;

// Must agree with the "0x10000" spelled out in the command in write_rack: the check reads the
// flash at kOffset.
constexpr std::uint32_t kOffset = 0x10000;
constexpr std::size_t kImageSize = 1 << 20;
// Both targets compare median wall times; all three ratios in main must hold for exit status 0.
constexpr double kNetworkTarget = 1.05;   // one write through ser2net against directly
constexpr double kParallelTarget = 1.30;  // eight at once against one
// Each worker process gets this long before it counts as timed out.
constexpr std::chrono::seconds kRunLimit{180};

struct Settings {
    int runs = 3;
    int boards = 8;
    std::string program;
};

constexpr const char* kUsage =
    "usage: bench_rack_write [--runs N] [--boards N] [--program PATH]\n"
    "  N runs of each single write (median), N rounds of the parallel ones;\n"
    "  PATH defaults to tolvane_gui beside this program.\n";

// Set once mkdtemp has made it; fail() removes it, and main removes it at the normal end.
std::string temporary_folder;  // removed on every way out

// Removes the folder, reports the message and at most the last 2000 characters of output, then
// exits with 1. For a 5000-character output, tail is 3000 and characters 3000 to 4999 are printed.
[[noreturn]] void fail(const std::string& message, const std::string& output = {}) {
    if (!temporary_folder.empty())
        std::filesystem::remove_all(temporary_folder);
    std::fprintf(stderr, "bench_rack_write: %s\n", message.c_str());
    if (!output.empty()) {
        const std::size_t tail = output.size() > 2000 ? output.size() - 2000 : 0;
        std::fprintf(stderr, "--- program output (end) ---\n%s\n", output.c_str() + tail);
    }
    std::exit(1);
}

// Owns the chips and, for network runs, the ser2net server; the chips stay alive for as long as
// the rack does, so their flash can still be read after the writes.
struct Rack {
    std::vector<std::unique_ptr<vchip::VirtualChip>> chips;
    std::unique_ptr<netport::Ser2netServer> server;  // only for network runs

    std::string port(std::size_t board) const {
        // Through the server, board i is ser2net port url(i) with the ign_set_control option
        // added; without it, board i is chip i's pseudo-terminal.
        return server ? server->url(board) + "?ign_set_control" : chips[board]->device_path();
    }
};

// Each chip is started before its device path is taken. The server gets the paths in board order,
// so url(i) serves chip i. Any setup exception ends the program through fail().
Rack make_rack(int boards, bool network) {
    Rack rack;
    std::vector<std::string> devices;
    try {
        for (int i = 0; i < boards; ++i) {
            vchip::Options options;
            options.chip = "esp32";
            options.baud_model = true;
            rack.chips.push_back(std::make_unique<vchip::VirtualChip>(options));
            rack.chips.back()->start();
            devices.push_back(rack.chips.back()->device_path());
        }
        if (network)
            rack.server = std::make_unique<netport::Ser2netServer>(devices);
    } catch (const std::exception& error) {
        fail(std::string("cannot set up the boards: ") + error.what());
    }
    return rack;
}

// Writes the image to every board of a fresh rack at once; the wall time is
// from the first spawn to the last exit.
double write_rack(const Settings& settings, int boards, bool network, const std::string& image_path,
                  const std::vector<std::uint8_t>& image) {
    Rack rack = make_rack(boards, network);
    // Sized before any thread starts, so each thread writes only its own slot and the vector never
    // grows while they run.
    std::vector<bench::TimedRun> runs(static_cast<std::size_t>(boards));
    std::vector<std::string> outputs;
    for (int i = 0; i < boards; ++i)
        outputs.push_back(temporary_folder + "/output" + std::to_string(i) + ".txt");
    std::vector<std::thread> workers;
    // Taken before the first thread is spawned, so thread start-up counts in the wall time.
    const auto started = Clock::now();
    for (std::size_t i = 0; i < runs.size(); ++i) {
        const std::vector<std::string> command = {
            settings.program, "--run-esptool", "--chip",       "esp32",       "--port",
            rack.port(i),     "--baud",        "921600",       "write_flash", "-z",
            "--flash_mode",   "keep",          "--flash_freq", "keep",        "--flash_size",
            "keep",           "0x10000",       image_path};
        // The command is captured by value because it goes out of scope at the end of each loop
        // pass. runs and outputs are captured by reference and outlive the joins.
        workers.emplace_back([&runs, &outputs, i, command] {
            runs[i] = bench::run_timed(command, outputs[i], kRunLimit);
        });
    }
    // Every thread must finish before runs is read or the time taken.
    for (auto& worker : workers)
        worker.join();
    const double wall = std::chrono::duration<double>(Clock::now() - started).count();
    // Checked only after every board is done; the first board that fails ends the whole program.
    for (std::size_t i = 0; i < runs.size(); ++i) {
        const std::string output = bench::read_file(outputs[i]);
        if (!runs[i].started)
            fail(runs[i].error);
        if (runs[i].timed_out)
            fail("board " + std::to_string(i) + " was not written within the time limit", output);
        // A write counts only when the process exited with 0 and its output holds the verify line.
        if (runs[i].exit_status != 0 || output.find("Hash of data verified.") == std::string::npos)
            fail("board " + std::to_string(i) + ": the write failed", output);
        const auto flash = rack.chips[i]->flash_contents();
        // Compares the image with the chip's flash from kOffset on; bytes outside the image are
        // not checked.
        if (!std::equal(image.begin(), image.end(), flash.begin() + kOffset))
            fail("board " + std::to_string(i) + " does not hold the image", output);
    }
    return wall;
}

double median_of(int runs, const std::function<double()>& measure, const char* label) {
    std::vector<double> walls;
    for (int i = 0; i < runs; ++i) {
        walls.push_back(measure());
        std::printf("%s run %d: %.3f s\n", label, i + 1, walls.back());
        std::fflush(stdout);
    }
    return bench::median(walls);
}

Settings parse(int argc, char** argv) {
    Settings settings;
    settings.program = bench::own_folder() + "/tolvane_gui";
    bench::parse_options(argc, argv, "bench_rack_write", kUsage,
                         [&](const std::string& name, const std::string& value) -> std::string {
                             if (name == "--runs")
                                 return bench::take_count(name, value, 1, 64, settings.runs);
                             if (name == "--boards")
                                 return bench::take_count(name, value, 1, 64, settings.boards);
                             if (name == "--program") {
                                 settings.program = value;
                                 return {};
                             }
                             return "bad argument '" + name + "'";
                         });
    return settings;
}

const char* verdict(double ratio, double target) {
    return ratio <= target ? "met" : "missed";
}

}  // namespace

int main(int argc, char** argv) {
    const Settings settings = parse(argc, argv);
    if (netport::ser2net_program().empty())
        fail("ser2net is not installed (Debian package ser2net)");
    // mkdtemp fills in the XXXXXX in place, so folder_template then holds the folder's real name.
    char folder_template[] = "/tmp/bench_rack_write.XXXXXX";
    if (!::mkdtemp(folder_template))
        fail("cannot make a temporary folder");
    temporary_folder = folder_template;
    const std::string image_path = temporary_folder + "/image.bin";
    const auto image = bench::half_random_image(kImageSize, 20240611);
    if (!bench::write_file(image_path, image))
        fail("cannot write " + image_path);

    std::printf(
        "write_flash -z of a 1 MiB image (half random, half zeros) at 921600 baud to simulated "
        "esp32 boards, line and flash timing modelled; %d boards at once\n\n",
        settings.boards);
    // one and all return the measurement closures that median_of calls. network is copied because
    // it is the outer lambda's parameter and ends when that lambda returns. The rest are main's
    // locals, taken by reference.
    const auto one = [&](bool network) {
        return [&, network] { return write_rack(settings, 1, network, image_path, image); };
    };
    const auto all = [&](bool network) {
        return [&, network] {
            return write_rack(settings, settings.boards, network, image_path, image);
        };
    };
    // Every measured call builds a fresh rack, so no run reuses chips or a server from the one
    // before.
    const double direct = median_of(settings.runs, one(false), "one board, pseudo-terminal");
    const double network = median_of(settings.runs, one(true), "one board, ser2net");
    const double rack_direct = median_of(settings.runs, all(false), "all boards, pseudo-terminals");
    const double rack_network = median_of(settings.runs, all(true), "all boards, ser2net");

    // For example, direct 12.0 s and ser2net 12.4 s give 1.033, within 1.05. Eight boards at 14.4
    // s against 12.0 s give 1.20, within 1.30.
    const double network_ratio = network / direct;
    const double parallel_ratio = rack_direct / direct;
    // Eight boards through ser2net are judged against one through ser2net; rack_network / direct
    // is printed only.
    const double parallel_network_ratio = rack_network / network;
    std::printf("\nmedians:\n");
    std::printf(
        "  one board: pseudo-terminal %.3f s, ser2net %.3f s: ratio %.3f (target %.2f: %s)\n",
        direct, network, network_ratio, kNetworkTarget, verdict(network_ratio, kNetworkTarget));
    std::printf("  %d boards on pseudo-terminals: %.3f s, %.3f x one (target %.2f: %s)\n",
                settings.boards, rack_direct, parallel_ratio, kParallelTarget,
                verdict(parallel_ratio, kParallelTarget));
    std::printf(
        "  %d boards through ser2net: %.3f s, %.3f x one through ser2net, %.3f x one "
        "direct (target %.2f: %s)\n",
        settings.boards, rack_network, parallel_network_ratio, rack_network / direct,
        kParallelTarget, verdict(parallel_network_ratio, kParallelTarget));
    std::filesystem::remove_all(temporary_folder);
    // Exits with 0 only when all three ratios meet their targets, else 1.
    return network_ratio <= kNetworkTarget && parallel_ratio <= kParallelTarget &&
                   parallel_network_ratio <= kParallelTarget
               ? 0
               : 1;
}
