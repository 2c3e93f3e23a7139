// bench_write_flash: writes a 1 MiB image at 921600 baud through the real
// program to the simulated chip with its line and flash timing modelled, and
// sets the wall time beside the least time the line and the flash allow.

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "image_files.h"
#include "options.h"
#include "run_against_chip.h"

namespace {

// The image is written at this offset, and expect_written checks the flash there after each run.
constexpr std::uint32_t kOffset = 0x10000;
// 1 << 20 = 1048576 bytes, the 1 MiB named in the printed header.
constexpr std::size_t kImageSize = 1 << 20;
constexpr std::uint32_t kSeed = 20240611;
// A variant meets the target when its median wall time is at most 1.15 times its bound; e.g. a
// 10.0 s bound allows up to 11.5 s.
constexpr double kTarget = 1.15;
// A run still going after 180 s is killed, and run_against_chip then throws Failure.
constexpr std::chrono::seconds kRunLimit{180};

struct Settings {
    int runs = 5;
    std::string program;
    // Both variants run by default; --only narrows the list to one.
    std::vector<std::string> variants = {"-z", "-u"};
};

struct Measured {
    double wall = 0;
    double line_slow = 0;  // seconds on the line before the baud change
    double line_fast = 0;  // seconds on the line after it
    double flash = 0;
    // Printed beside the bound but not added to bound(), so these waits count against the ratio.
    double other = 0;  // modelled waits that are not flash work
    double bound() const { return line_slow + line_fast + flash; }
    double ratio() const { return wall / bound(); }
};

constexpr const char* kUsage =
    "usage: bench_write_flash [--runs N] [--program PATH] [--only -z|-u]\n"
    "  PATH defaults to tolvane_gui beside this program.\n";

Measured run_once(const Settings& settings, const std::string& variant,
                  const std::string& image_path, const std::vector<std::uint8_t>& image,
                  const std::string& output_path) {
    vchip::Options options;
    options.chip = "esp32";
    options.baud_model = true;
    // 921600 is both the program's --baud and, below, the fast_baud of line_and_flash, so the line
    // time is split at the rate the program asks for.
    const bench::ChipRun run =
        bench::run_against_chip(settings.program, options, 921600,
                                {"write_flash", variant, "--flash_mode", "keep", "--flash_freq",
                                 "keep", "--flash_size", "keep", bench::hex(kOffset), image_path},
                                output_path, kRunLimit);
    // A failed or unverified write throws Failure, which ends the whole benchmark through main's
    // catch.
    bench::expect_written(run, image, kOffset);

    const bench::LineAndFlash times = bench::line_and_flash(run.stats, 921600);
    Measured measured;
    measured.wall = run.wall();
    measured.line_slow = times.line_slow;
    measured.line_fast = times.line_fast;
    measured.flash = times.flash;
    measured.other = std::chrono::duration<double>(run.stats.other_busy).count();
    return measured;
}

Settings parse(int argc, char** argv) {
    Settings settings;
    settings.program = bench::own_folder() + "/tolvane_gui";
    bench::parse_options(argc, argv, "bench_write_flash", kUsage,
                         [&](const std::string& name, const std::string& value) -> std::string {
                             if (name == "--runs")
                                 return bench::take_count(name, value, 1, 100, settings.runs);
                             if (name == "--program") {
                                 settings.program = value;
                                 return {};
                             }
                             // --only takes just -z or -u; any other value falls through to the
                             // error.
                             if (name == "--only" && (value == "-z" || value == "-u")) {
                                 settings.variants = {value};
                                 return {};
                             }
                             return "bad argument '" + name + "'";
                         });
    return settings;
}

bool measure(const Settings& settings, const bench::TemporaryFolder& folder,
             const std::string& image_path, const std::vector<std::uint8_t>& image) {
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
            // Each variant has its own output file, truncated by each run, so after a run it holds
            // only that run's output.
            const Measured m = run_once(settings, variant, image_path, image,
                                        folder.file("output" + variant + ".txt"));
            std::printf(
                "write_flash %s run %d: wall %.3f s; bound %.3f s (line %.3f s at 115200 + "
                "%.3f s at 921600, flash %.3f s); other waits %.3f s; ratio %.3f\n",
                variant.c_str(), i + 1, m.wall, m.bound(), m.line_slow, m.line_fast, m.flash,
                m.other, m.ratio());
            // Flushed so each run's line appears before the next long run starts.
            std::fflush(stdout);
            walls.push_back(m.wall);
            bounds.push_back(m.bound());
            ratios.push_back(m.ratio());
        }
        // The target uses the median of per-run ratios, not the ratio of the median wall and
        // median bound that are also printed.
        const double ratio = bench::median(ratios);
        // all_within turns false as soon as any variant misses, and stays false.
        all_within = all_within && ratio <= kTarget;
        std::printf(
            "write_flash %s median: wall %.3f s, bound %.3f s, ratio %.3f (target %.2f: "
            "%s)\n\n",
            variant.c_str(), bench::median(walls), bench::median(bounds), ratio, kTarget,
            ratio <= kTarget ? "met" : "missed");
    }
    return all_within;
}

}  // namespace

int main(int argc, char** argv) {
    const Settings settings = parse(argc, argv);
    try {
        bench::TemporaryFolder folder("bench_write_flash");
        const std::string image_path = folder.file("image.bin");
        const auto image = bench::half_random_image(kImageSize, kSeed);
        // The image is written once and shared by every run of every variant.
        if (!bench::write_file(image_path, image))
            throw bench::Failure("cannot write " + image_path);
        // The exit status is 0 only when every variant met the target.
        return measure(settings, folder, image_path, image) ? 0 : 1;
    } catch (const bench::Failure& failure) {
        // Both catch branches report the error and fall through to exit status 1.
        bench::report("bench_write_flash", failure);
    } catch (const std::exception& error) {
        bench::report("bench_write_flash", bench::Failure(error.what()));
    }
    return 1;
}
