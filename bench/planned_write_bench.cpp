// bench_planned_write: the write plan against the same writes without it
// (--no-plan), over a flash full of other data, on the ESP32, S3 and C3: the
// benchmark image (1 MiB, half random, half zeros) and a factory image
// (bootloader, partition table and application, 0xFF up to 4 MiB).

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "image_files.h"
#include "options.h"
#include "run_against_chip.h"
#include "sim/chip_profile.h"

namespace {

// Names the program for parse_options, for run_reporting and for the temporary folder that holds
// the images, the flash copies and the output.
constexpr const char* kName = "bench_planned_write";
constexpr std::uint32_t kBaud = 921600;
// 4 << 20 = 4194304 bytes; the old flash, the factory image and every simulated chip's flash are
// all this size.
constexpr std::size_t kFlashSize = 4 << 20;
constexpr std::uint32_t kSeed = 20240611;
constexpr std::chrono::seconds kRunLimit{240};

// The first two compare median wall times, planned over unplanned. A factory case passes on that
// ratio alone; a benchmark case must also come within 1.10 of the median overlapped_bound.
constexpr double kFactoryTarget = 0.60;         // of the unplanned write
constexpr double kBenchmarkTarget = 0.85;       // of the unplanned write
constexpr double kBenchmarkBoundTarget = 1.10;  // of the line-and-flash bound

constexpr const char* kUsage =
    "usage: bench_planned_write [--runs N] [--program PATH] [--only benchmark|factory]\n"
    "                           [--chip NAME]\n"
    "  PATH defaults to tolvane_gui beside this program; every chip of esp32,\n"
    "  esp32s3 and esp32c3 unless --chip names one.\n";

// The defaults measure all three chips and both images, three alternating pairs of runs each;
// parse narrows chips or images to one.
struct Settings {
    int runs = 3;
    std::string program;
    std::vector<std::string> chips = {"esp32", "esp32s3", "esp32c3"};
    std::vector<std::string> images = {"benchmark", "factory"};
};

// Keeps the low byte of each 32-bit mt19937 draw, so one seed always gives the same bytes and
// every run writes the same data.
std::vector<std::uint8_t> random_bytes(std::size_t size, std::uint32_t seed) {
    std::mt19937 generator(seed);
    std::vector<std::uint8_t> bytes(size);
    for (std::uint8_t& byte : bytes)
        byte = static_cast<std::uint8_t>(generator());
    return bytes;
}

// As merge_bin --fill-flash-size 4MB makes it: a 20 KiB bootloader at 0x0,
// a 3 KiB partition table at 0x8000, a 1 MiB application of 700 KiB code
// and 300 KiB zeros at 0x10000, 0xFF to the end.
std::vector<std::uint8_t> factory_image() {
    // Starts all 0xFF, so whatever place does not cover stays as the fill.
    std::vector<std::uint8_t> image(kFlashSize, 0xFF);
    const auto place = [&](std::uint32_t at, const std::vector<std::uint8_t>& bytes) {
        // Copies with no bounds check; the three placements (0x0, 0x8000 and 0x10000 plus 1 MiB =
        // 0x110000) all end inside 4 MiB.
        std::copy(bytes.begin(), bytes.end(), image.begin() + at);
    };
    // Each part has its own seed (kSeed + 1, + 2, + 3), so no part repeats the old flash's bytes
    // or another part's.
    std::vector<std::uint8_t> bootloader = random_bytes(20 * 1024, kSeed + 1);
    bootloader[0] = 0;  // no image header for the write to patch
    place(0, bootloader);
    place(0x8000, random_bytes(3 * 1024, kSeed + 2));
    std::vector<std::uint8_t> app = random_bytes(700 * 1024, kSeed + 3);
    // Pads the 716800 random bytes with zeros up to 1048576, so the application runs from 0x10000
    // to 0x110000.
    app.resize(1024 * 1024, 0);
    place(0x10000, app);
    return image;
}

// The least time for what crossed the line and the flash if they overlap
// entirely: the line before the baud change, then the longer of the two.
double overlapped_bound(const bench::LineAndFlash& times) {
    // For example, line_slow 0.1 s, line_fast 5.0 s and flash 4.0 s give 0.1 + max(5.0, 4.0) = 5.1
    // s.
    return times.line_slow + std::max(times.line_fast, times.flash);
}

struct Case {
    std::string name;
    std::uint32_t offset;
    std::vector<std::uint8_t> image;
};

class PlannedWriteBench {
  public:
    // Writes the old flash and both image files once; each write() later starts from a fresh copy
    // of the old flash.
    explicit PlannedWriteBench(Settings settings) : settings_(std::move(settings)), folder_(kName) {
        if (!bench::write_file(old_flash(), random_bytes(kFlashSize, kSeed)))
            throw bench::Failure("cannot write the old flash to " + folder_.path());
        // The benchmark image goes to 0x10000; the factory image starts at 0x0 and covers the
        // whole 4 MiB flash.
        cases_ = {{"benchmark", 0x10000, bench::half_random_image(1 << 20, kSeed)},
                  {"factory", 0x0, factory_image()}};
        for (const Case& image : cases_) {
            if (!bench::write_file(image_path(image), image.image))
                throw bench::Failure("cannot write the images to " + folder_.path());
        }
    }

    bool run();

  private:
    std::string old_flash() const { return folder_.file("old.flash"); }
    std::string image_path(const Case& image) const { return folder_.file(image.name + ".bin"); }

    bench::ChipRun write(const std::string& chip, const Case& image, bool planned) const {
        // A fresh copy each time: the chip writes its flash back to the file.
        const std::string flash = folder_.file("flash.bin");
        // overwrite_existing replaces the previous run's flash.bin, so every planned and unplanned
        // run writes over the same old data.
        std::filesystem::copy_file(old_flash(), flash,
                                   std::filesystem::copy_options::overwrite_existing);
        vchip::Options options;
        options.chip = chip;
        // Turns on the line and flash timing model, so the wall times and the stats used by
        // line_and_flash come from the modelled timing.
        options.baud_model = true;
        options.flash_size = kFlashSize;
        options.flash_file = flash;
        std::vector<std::string> arguments = {"write_flash", "-z"};
        if (!planned)
            arguments.push_back("--no-plan");
        // The three "keep" pairs leave the flash mode, frequency and size settings as they stand.
        for (const char* word :
             {"--flash_mode", "keep", "--flash_freq", "keep", "--flash_size", "keep"})
            arguments.push_back(word);
        arguments.push_back(bench::hex(image.offset));
        arguments.push_back(image_path(image));
        bench::ChipRun run = bench::run_against_chip(settings_.program, options, kBaud, arguments,
                                                     folder_.file("output.txt"), kRunLimit);
        // Checks that the flash holds the whole image at its offset, so a fast run that wrote
        // wrong data is not counted.
        bench::expect_written(run, image.image, image.offset);
        return run;
    }

    void measure(const std::string& chip, const Case& image);

    Settings settings_;
    bench::TemporaryFolder folder_;
    std::vector<Case> cases_;
    // Gathered across every chip and image and printed only after all measurements, so they end up
    // together below the per-run lines.
    std::vector<std::string> verdicts_;
    // Starts true and turns false once any measured case misses its target; run() returns it.
    bool all_met_ = true;
};

void PlannedWriteBench::measure(const std::string& chip, const Case& image) {
    // bounds is filled from the planned runs only; an unplanned run's bound is printed but not
    // kept.
    std::vector<double> planned, unplanned, bounds;
    // Returns the run's overlapped bound so the planned loop can keep it; erased and programmed
    // counts are shown in KiB (>> 10).
    const auto print = [&](const char* label, int number, const bench::ChipRun& run) {
        const bench::LineAndFlash times = bench::line_and_flash(run.stats, kBaud);
        std::printf(
            "%-8s %-9s %-9s run %d: wall %.3f s; line %.3f s + %.3f s, flash %.3f s, bound "
            "%.3f s; erased %llu KiB, programmed %llu KiB\n",
            chip.c_str(), image.name.c_str(), label, number, run.wall(), times.line_slow,
            times.line_fast, times.flash, overlapped_bound(times),
            static_cast<unsigned long long>(run.wear.erased_bytes >> 10),
            static_cast<unsigned long long>(run.wear.programmed_bytes >> 10));
        std::fflush(stdout);
        return overlapped_bound(times);
    };
    // Alternating, so a change in the machine's load falls on both.
    for (int i = 1; i <= settings_.runs; ++i) {
        const bench::ChipRun with_plan = write(chip, image, true);
        bounds.push_back(print("planned", i, with_plan));
        planned.push_back(with_plan.wall());
        const bench::ChipRun without = write(chip, image, false);
        print("--no-plan", i, without);
        unplanned.push_back(without.wall());
    }
    const double planned_median = bench::median(planned);
    const double unplanned_median = bench::median(unplanned);
    const double bound = bench::median(bounds);
    // For example, planned 6.0 s against unplanned 12.0 s gives 0.50, which meets the factory
    // target of 0.60.
    const double ratio = planned_median / unplanned_median;
    const double of_bound = planned_median / bound;
    const bool factory = image.name == "factory";
    // A benchmark case with ratio 0.80 and of_bound 1.15 still misses: both parts must hold.
    const bool met = factory ? ratio <= kFactoryTarget
                             : ratio <= kBenchmarkTarget && of_bound <= kBenchmarkBoundTarget;
    all_met_ = all_met_ && met;
    // snprintf cuts a longer verdict at 255 characters rather than overrunning the buffer.
    char verdict[256];
    if (factory) {
        std::snprintf(verdict, sizeof verdict,
                      "%-8s factory:   planned %.2f s, unplanned %.2f s: %.2f of it (target "
                      "%.2f); bound %.2f s: %.2f of it -> %s",
                      chip.c_str(), planned_median, unplanned_median, ratio, kFactoryTarget, bound,
                      of_bound, met ? "met" : "MISSED");
    } else {
        std::snprintf(verdict, sizeof verdict,
                      "%-8s benchmark: planned %.2f s, unplanned %.2f s: %.2f of it (target "
                      "%.2f); bound %.2f s: %.2f of it (target %.2f) -> %s",
                      chip.c_str(), planned_median, unplanned_median, ratio, kBenchmarkTarget,
                      bound, of_bound, kBenchmarkBoundTarget, met ? "met" : "MISSED");
    }
    verdicts_.push_back(verdict);
}

bool PlannedWriteBench::run() {
    for (const std::string& chip : settings_.chips) {
        for (const Case& image : cases_) {
            // --only filters here; cases run in the order of cases_, not of the option.
            if (std::find(settings_.images.begin(), settings_.images.end(), image.name) !=
                settings_.images.end())
                measure(chip, image);
        }
    }
    std::printf("\n");
    for (const std::string& verdict : verdicts_)
        std::printf("%s\n", verdict.c_str());
    return all_met_;
}

Settings parse(int argc, char** argv) {
    Settings settings;
    // The default program sits in the same folder as this benchmark; --program replaces it.
    settings.program = bench::own_folder() + "/tolvane_gui";
    bench::parse_options(argc, argv, kName, kUsage,
                         [&](const std::string& name, const std::string& value) -> std::string {
                             if (name == "--runs")
                                 return bench::take_count(name, value, 1, 100, settings.runs);
                             if (name == "--program") {
                                 settings.program = value;
                                 return {};
                             }
                             // A name that chip_profile does not know falls through to the "bad
                             // argument" reply, as does a wrong --only value.
                             if (name == "--chip" && vchip::chip_profile(value)) {
                                 settings.chips = {value};
                                 return {};
                             }
                             if (name == "--only" && (value == "benchmark" || value == "factory")) {
                                 settings.images = {value};
                                 return {};
                             }
                             return "bad argument '" + name + "'";
                         });
    return settings;
}

}  // namespace

int main(int argc, char** argv) {
    const Settings settings = parse(argc, argv);
    // The bench is built inside the lambda, so a Failure thrown by its constructor reaches
    // run_reporting just as one thrown by run() does.
    return bench::run_reporting(kName, [&] { return PlannedWriteBench(settings).run(); });
}
