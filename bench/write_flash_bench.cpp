// bench_write_flash: writes a 1 MiB image at 921600 baud through the real
// program to the simulated chip with its line and flash timing modelled, and
// sets the wall time beside the least time the line and the flash allow.

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "timed_process.h"
#include "virtual_chip.h"

namespace {

constexpr std::uint32_t kOffset = 0x10000;
constexpr std::size_t kImageSize = 1 << 20;
constexpr double kTarget = 1.15;
constexpr std::chrono::seconds kRunLimit{180};

struct Settings {
    int runs = 5;
    std::string program;
    std::vector<std::string> variants = {"-z", "-u"};
};

struct Measured {
    double wall = 0;
    double line_slow = 0;  // seconds on the line before the baud change
    double line_fast = 0;  // seconds on the line after it
    double flash = 0;
    double other = 0;  // modelled waits that are not flash work
    double bound() const { return line_slow + line_fast + flash; }
    double ratio() const { return wall / bound(); }
};

constexpr const char* kUsage =
    "usage: bench_write_flash [--runs N] [--program PATH] [--only -z|-u]\n"
    "  PATH defaults to tolvane_gui beside this program.\n";

// Half random bytes, half zeros: half compresses away, half does not.
std::vector<std::uint8_t> make_image() {
    std::vector<std::uint8_t> image(kImageSize, 0);
    std::mt19937 random(20240611);
    for (std::size_t i = 0; i < kImageSize / 2; ++i)
        image[i] = static_cast<std::uint8_t>(random());
    return image;
}

std::string hex(std::uint32_t value) {
    char text[16];
    std::snprintf(text, sizeof text, "0x%x", value);
    return text;
}

std::string read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

bool write_file(const std::string& path, const std::vector<std::uint8_t>& bytes) {
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()),
              static_cast<std::streamsize>(bytes.size()));
    return static_cast<bool>(out);
}

std::string temporary_folder;  // removed on every way out

[[noreturn]] void fail(const std::string& message, const std::string& output = {}) {
    if (!temporary_folder.empty())
        std::filesystem::remove_all(temporary_folder);
    std::fprintf(stderr, "bench_write_flash: %s\n", message.c_str());
    if (!output.empty()) {
        const std::size_t tail = output.size() > 2000 ? output.size() - 2000 : 0;
        std::fprintf(stderr, "--- program output (end) ---\n%s\n", output.c_str() + tail);
    }
    std::exit(1);
}

// A chip that cannot be made (no pseudo-terminal left) ends the run like any
// other failure, so the temporary folder still goes.
std::unique_ptr<vchip::VirtualChip> start_chip() {
    vchip::Options options;
    options.chip = "esp32";
    options.baud_model = true;
    try {
        auto chip = std::make_unique<vchip::VirtualChip>(options);
        chip->start();
        return chip;
    } catch (const std::exception& error) {
        fail(std::string("cannot start the simulated chip: ") + error.what());
    }
}

Measured run_once(const Settings& settings, const std::string& variant,
                  const std::string& image_path, const std::vector<std::uint8_t>& image,
                  const std::string& output_path) {
    const auto chip = start_chip();

    const std::vector<std::string> command = {
        settings.program, "--run-esptool", "--chip",
        "esp32",          "--port",        chip->device_path(),
        "--baud",         "921600",        "write_flash",
        variant,          "--flash_mode",  "keep",
        "--flash_freq",   "keep",          "--flash_size",
        "keep",           hex(kOffset),    image_path};
    const bench::TimedRun run = bench::run_timed(command, output_path, kRunLimit);
    chip->stop();
    const std::string output = read_file(output_path);
    if (!run.started)
        fail(run.error);
    if (run.timed_out)
        fail("the write did not finish within " + std::to_string(kRunLimit.count()) + " s", output);
    if (run.exit_status != 0)
        fail("the program exited with status " + std::to_string(run.exit_status), output);
    if (output.find("Hash of data verified.") == std::string::npos)
        fail("the program did not report a verified write", output);
    const auto flash = chip->flash_contents();
    if (!std::equal(image.begin(), image.end(), flash.begin() + kOffset))
        fail("the simulated flash does not hold the image after the write", output);

    const vchip::LinkStats stats = chip->link_stats();
    Measured measured;
    measured.wall = run.wall.count();
    for (const auto& rate : stats.rates) {
        const double seconds = double(rate.to_chip + rate.from_chip) * 10.0 / rate.baud;
        (rate.baud == 921600 ? measured.line_fast : measured.line_slow) += seconds;
    }
    measured.flash = std::chrono::duration<double>(stats.flash_busy).count();
    measured.other = std::chrono::duration<double>(stats.other_busy).count();
    return measured;
}

Settings parse(int argc, char** argv) {
    Settings settings;
    settings.program = bench::own_folder() + "/tolvane_gui";
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "-h" || arg == "--help") {
            std::fputs(kUsage, stdout);
            std::exit(0);
        }
        if (i + 1 >= argc) {
            std::fprintf(stderr, "bench_write_flash: %s needs a value\n%s", arg.c_str(), kUsage);
            std::exit(2);
        }
        const std::string value = argv[++i];
        if (arg == "--runs") {
            settings.runs = std::atoi(value.c_str());
            if (settings.runs < 1 || settings.runs > 100) {
                std::fprintf(stderr, "bench_write_flash: --runs takes 1 to 100\n");
                std::exit(2);
            }
        } else if (arg == "--program") {
            settings.program = value;
        } else if (arg == "--only" && (value == "-z" || value == "-u")) {
            settings.variants = {value};
        } else {
            std::fprintf(stderr, "bench_write_flash: bad argument '%s'\n%s", arg.c_str(), kUsage);
            std::exit(2);
        }
    }
    return settings;
}

}  // namespace

int main(int argc, char** argv) {
    const Settings settings = parse(argc, argv);
    char folder_template[] = "/tmp/bench_write_flash.XXXXXX";
    if (!::mkdtemp(folder_template))
        fail("cannot make a temporary folder");
    const std::string folder = folder_template;
    temporary_folder = folder;
    const std::string image_path = folder + "/image.bin";
    const auto image = make_image();
    if (!write_file(image_path, image))
        fail("cannot write " + image_path);

    std::printf(
        "1 MiB image (half random, half zeros) to 0x%x at 921600 baud, esp32, "
        "line and flash timing modelled; %d runs each\n",
        kOffset, settings.runs);
    std::printf(
        "bound = wire bytes both ways at baud/10 B/s (115200 before the baud change) "
        "+ modelled flash time\n\n");
    bool all_within = true;
    for (const auto& variant : settings.variants) {
        std::vector<double> walls, bounds, ratios;
        for (int i = 0; i < settings.runs; ++i) {
            const Measured m = run_once(settings, variant, image_path, image,
                                        folder + "/output" + variant + ".txt");
            std::printf(
                "write_flash %s run %d: wall %.3f s; bound %.3f s (line %.3f s at 115200 + "
                "%.3f s at 921600, flash %.3f s); other waits %.3f s; ratio %.3f\n",
                variant.c_str(), i + 1, m.wall, m.bound(), m.line_slow, m.line_fast, m.flash,
                m.other, m.ratio());
            std::fflush(stdout);
            walls.push_back(m.wall);
            bounds.push_back(m.bound());
            ratios.push_back(m.ratio());
        }
        const double ratio = bench::median(ratios);
        all_within = all_within && ratio <= kTarget;
        std::printf(
            "write_flash %s median: wall %.3f s, bound %.3f s, ratio %.3f (target %.2f: "
            "%s)\n\n",
            variant.c_str(), bench::median(walls), bench::median(bounds), ratio, kTarget,
            ratio <= kTarget ? "met" : "missed");
    }
    std::filesystem::remove_all(folder);
    return all_within ? 0 : 1;
}
