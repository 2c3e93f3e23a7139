// bench_rewrite: write_flash when the flash already holds some or all of the
// image (the same image again, one sector changed, a cut-off write resumed),
// and what comparing costs when it holds none of it.

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "image_files.h"
#include "options.h"
#include "run_against_chip.h"
#include "sim/chip_profile.h"
#include "trace_phases.h"

namespace {

constexpr const char* kName = "bench_rewrite";
constexpr const char* kDefaultChip = "esp32s3";
constexpr std::uint32_t kBaud = 921600;
constexpr std::uint32_t kOffset = 0x10000;
constexpr std::size_t kImageSize = 1 << 20;
constexpr std::uint32_t kSeed = 20240611;
// An offset within the image, not the flash: on the chip the changed sector starts at 0x10000 +
// 0x40000 = 0x50000.
constexpr std::uint32_t kChangedSector = 0x40000;  // within the random half
// The 4096 bytes that the constructor changes, starting at kChangedSector.
constexpr std::uint32_t kSector = 0x1000;
constexpr std::uint32_t kStubBlock = 0x4000;  // data block size of our stub, for the cut
constexpr std::chrono::seconds kRunLimit{180};

// The first two are absolute median wall times; resume and first-write targets are ratios of
// medians.
constexpr double kIdenticalTarget = 1.5;    // seconds
constexpr double kOneSectorTarget = 2.5;    // seconds
constexpr double kResumeTarget = 0.60;      // of a full write
constexpr double kFirstWriteTarget = 1.05;  // of the same write with --no-skip

constexpr const char* kUsage =
    "usage: bench_rewrite [--runs N] [--program PATH] [--only first|resume|identical|sector]\n"
    "                     [--chip NAME]\n"
    "  PATH defaults to tolvane_gui beside this program, NAME to esp32s3.\n";

struct Settings {
    int runs = 5;
    std::string program;
    std::string chip = kDefaultChip;
    // Run in this order by default; resume then reuses the compressed size and full-write series
    // that first leaves behind.
    std::vector<std::string> cases = {"first", "resume", "identical", "sector"};
};

// From "Wrote 1048576 bytes (537429 compressed) at ..."; 0 when missing.
std::uint32_t compressed_bytes(const std::string& output) {
    const auto wrote = output.find("Wrote ");
    unsigned raw = 0, compressed = 0;
    if (wrote == std::string::npos ||
        std::sscanf(output.c_str() + wrote, "Wrote %u bytes (%u compressed)", &raw, &compressed) !=
            2) {
        return 0;
    }
    return compressed;
}

// Keeps wall times only; median() is taken over every run added.
struct Series {
    std::vector<double> walls;
    void add(const bench::ChipRun& run) { walls.push_back(run.wall()); }
    double median() const { return bench::median(walls); }
};

class RewriteBench {
  public:
    explicit RewriteBench(Settings settings)
        : settings_(std::move(settings)),
          folder_(kName),
          image_(bench::half_random_image(kImageSize, kSeed)),
          changed_(image_) {
        // XOR with 0x5A changes every byte of the sector, since the value is nonzero.
        for (std::uint32_t i = 0; i < kSector; ++i)
            changed_[kChangedSector + i] ^= 0x5A;
        // 0x10000 + 0x100000 = 0x110000 bytes: 0xFF up to the offset, then the image.
        // holding_flash copies this file for each run.
        std::vector<std::uint8_t> holding(kOffset + kImageSize, 0xFF);
        std::copy(image_.begin(), image_.end(), holding.begin() + kOffset);
        if (!bench::write_file(image_path(), image_) ||
            !bench::write_file(changed_path(), changed_) ||
            !bench::write_file(folder_.file("holding.flash"), holding)) {
            throw bench::Failure("cannot write the images to " + folder_.path());
        }
    }

    bool run();

  private:
    std::string image_path() const { return folder_.file("image.bin"); }
    std::string changed_path() const { return folder_.file("changed.bin"); }

    // With the defaults, the chip has no flash file, no fault and no trace; unlike the
    // planned-write bench, the flash size is left as Options has it.
    vchip::Options chip(const std::string& flash_file = {}, vchip::Fault fault = {},
                        const std::string& trace = {}) const {
        vchip::Options options;
        options.chip = settings_.chip;
        options.baud_model = true;
        options.flash_file = flash_file;
        options.fault = fault;
        options.trace_file = trace;
        return options;
    }

    // A flash file that already holds the image at its offset.
    std::string holding_flash(const std::string& name) const {
        // overwrite_existing gives every run a fresh flash holding the image, even though an
        // earlier run on the same name has written to that file.
        const std::string path = folder_.file(name);
        std::filesystem::copy_file(folder_.file("holding.flash"), path,
                                   std::filesystem::copy_options::overwrite_existing);
        return path;
    }

    bench::ChipRun write(const std::string& path, const vchip::Options& options,
                         bool no_skip = false) const {
        std::vector<std::string> arguments = {"write_flash", "-z"};
        if (no_skip)
            arguments.push_back("--no-skip");
        for (const char* word :
             {"--flash_mode", "keep", "--flash_freq", "keep", "--flash_size", "keep"})
            arguments.push_back(word);
        arguments.push_back(bench::hex(kOffset));
        arguments.push_back(path);
        return bench::run_against_chip(settings_.program, options, kBaud, arguments,
                                       folder_.file("output.txt"), kRunLimit);
    }

    // A ceiling division: 537429 compressed bytes give (537429 + 16383) / 16384 = 33 blocks.
    std::uint32_t data_blocks() const { return (compressed_bytes_ + kStubBlock - 1) / kStubBlock; }

    // Cuts a write off after `blocks` data blocks on a chip mirrored to
    // `flash_file`, the next chip on that file starts from what it left.
    // Returns how many bytes the cut write programmed.
    std::uint64_t cut_after(const std::string& flash_file, std::uint32_t blocks) const {
        // Removes the file left by the previous cut or resume, so that earlier run's writes do not
        // carry into this cut.
        std::filesystem::remove(flash_file);
        const bench::ChipRun cut =
            write(image_path(), chip(flash_file, vchip::Fault::drop_after_blocks(blocks)));
        // Both the exit status and the verify line must show a failed write; otherwise the fault
        // did not cut it and the case is meaningless.
        if (cut.run.exit_status == 0 || cut.verified())
            throw bench::Failure("the write to be cut off succeeded", cut.output);
        // Only the last call's figure is reported, as the KiB programmed in the verdict.
        return cut.wear.programmed_bytes;
    }

    void print_run(const char* label, int number, const bench::ChipRun& run) const;
    void print_phases(const char* label, const std::string& trace) const;

    void first_write();
    void resume();
    void identical();
    void one_sector();
    void onto_held_image(const char* label, const char* verdict_name, const std::string& path,
                         const std::vector<std::uint8_t>& expected, Series& series, double target,
                         const std::function<void(const bench::ChipRun&)>& check);

    Settings settings_;
    bench::TemporaryFolder folder_;
    std::vector<std::uint8_t> image_;
    std::vector<std::uint8_t> changed_;
    // Zero until a full write reports its size; data_blocks() is meaningful only after that.
    std::uint32_t compressed_bytes_ = 0;
    // skipping_ serves twice: as the first-write series and as the full-write reference for
    // resume.
    Series skipping_, no_skip_, identical_, one_sector_;
    std::vector<std::string> verdicts_;
    bool all_met_ = true;
};

void RewriteBench::print_run(const char* label, int number, const bench::ChipRun& run) const {
    const bench::LineAndFlash times = bench::line_and_flash(run.stats, kBaud);
    std::printf(
        "%-10s run %d: wall %.3f s; line %.3f s + %.3f s, flash %.3f s, rest %.3f s; "
        "erased %llu KiB, programmed %llu KiB\n",
        label, number, run.wall(), times.line_slow, times.line_fast, times.flash,
        run.wall() - times.bound(), static_cast<unsigned long long>(run.wear.erased_bytes >> 10),
        static_cast<unsigned long long>(run.wear.programmed_bytes >> 10));
    std::fflush(stdout);
}

void RewriteBench::print_phases(const char* label, const std::string& trace) const {
    const bench::TracePhases phases = bench::read_trace_phases(trace);
    std::printf(
        "%-10s traced run: connect %.3f s; MD5 %d requests %.3f s; begin (erase) %d "
        "requests %.3f s; data %d blocks %.3f s; rest %d requests %.3f s\n",
        label, phases.connect, phases.md5.requests, phases.md5.seconds, phases.begin.requests,
        phases.begin.seconds, phases.data.requests, phases.data.seconds, phases.rest.requests,
        phases.rest.seconds);
    std::fflush(stdout);
}

// A blank chip, written with and without comparing first (alternating, so a
// change in the machine's load falls on both).
void RewriteBench::first_write() {
    for (int i = 1; i <= settings_.runs; ++i) {
        const bench::ChipRun skipping = write(image_path(), chip());
        bench::expect_written(skipping, image_, kOffset);
        print_run("first", i, skipping);
        skipping_.add(skipping);
        const bench::ChipRun no_skip = write(image_path(), chip(), true);
        bench::expect_written(no_skip, image_, kOffset);
        print_run("--no-skip", i, no_skip);
        no_skip_.add(no_skip);
        // Reset from each skipping run's output, so the last run's figure is kept; the image is
        // the same every run.
        compressed_bytes_ = compressed_bytes(skipping.output);
    }
    const std::string trace = folder_.file("first.trace");
    // The traced runs are extra: their times are not added to either series.
    bench::expect_written(write(image_path(), chip({}, {}, trace)), image_, kOffset);
    print_phases("first", trace);
    const std::string no_skip_trace = folder_.file("no-skip.trace");
    bench::expect_written(write(image_path(), chip({}, {}, no_skip_trace), true), image_, kOffset);
    print_phases("--no-skip", no_skip_trace);

    // For example, 12.3 s first against 12.0 s with --no-skip gives 1.025, within 1.05.
    const double ratio = skipping_.median() / no_skip_.median();
    const bool met = ratio <= kFirstWriteTarget;
    all_met_ = all_met_ && met;
    char verdict[256];
    std::snprintf(verdict, sizeof verdict,
                  "first write %.3f s against --no-skip %.3f s: ratio %.3f (target %.2f: %s)",
                  skipping_.median(), no_skip_.median(), ratio, kFirstWriteTarget,
                  met ? "met" : "missed");
    verdicts_.push_back(verdict);
}

void RewriteBench::resume() {
    // Reached when resume runs without first (--only resume): one full write then supplies both
    // the compressed size and a one-run full-write median.
    if (compressed_bytes_ == 0) {
        // The full-write figure comes from the first-write case.
        const bench::ChipRun full = write(image_path(), chip());
        bench::expect_written(full, image_, kOffset);
        print_run("first", 1, full);
        skipping_.add(full);
        compressed_bytes_ = compressed_bytes(full.output);
    }
    // A second check, because that one full write may not have reported its size either.
    if (compressed_bytes_ == 0)
        throw bench::Failure("the full write did not say how much it sent");
    // Half the blocks is half way on the line and on the progress bar; as the
    // random half fills nearly all of the compressed stream, that is only a
    // quarter of the image in the flash. All but the last block leaves the
    // random half in and the zeros out: half the image.
    struct Cut {
        const char* label;
        const char* description;
        std::uint32_t blocks;
        bool has_target;
    };
    // With 33 data blocks, the cuts fall after 33 / 2 = 16 blocks and after 32 blocks.
    const Cut cuts[] = {{"resume", "a cut at half the data blocks", data_blocks() / 2, true},
                        {"resume-img", "a cut before the last block (half the image in)",
                         data_blocks() - 1, false}};
    // One file serves both cuts and every run; cut_after clears it before each cut.
    const std::string flash_file = folder_.file("cut.flash");
    for (const Cut& cut : cuts) {
        Series resumed;
        std::uint64_t left = 0;
        for (int i = 1; i <= settings_.runs; ++i) {
            left = cut_after(flash_file, cut.blocks);
            // Resumes on the same file, which holds whatever the cut write left in it.
            const bench::ChipRun run = write(image_path(), chip(flash_file));
            bench::expect_written(run, image_, kOffset);
            print_run(cut.label, i, run);
            resumed.add(run);
        }
        // A fresh cut is needed before the traced run, because the last timed resume has already
        // completed the image in the file.
        cut_after(flash_file, cut.blocks);
        const std::string trace = folder_.file("resume.trace");
        bench::expect_written(write(image_path(), chip(flash_file, {}, trace)), image_, kOffset);
        print_phases(cut.label, trace);

        // Judged against skipping_, the full-write median from first_write or from the single full
        // write above.
        const double ratio = resumed.median() / skipping_.median();
        const bool met = ratio <= kResumeTarget;
        // Only the half-way cut counts toward the result; the near-complete cut is printed for
        // comparison.
        if (cut.has_target)
            all_met_ = all_met_ && met;
        // Larger than the other verdict buffers, as this verdict carries the most fields.
        char verdict[320];
        std::snprintf(verdict, sizeof verdict,
                      "resume after %s (%u of %u blocks, %llu KiB programmed) %.3f s against a "
                      "full write %.3f s: ratio %.3f (target %.2f: %s)",
                      cut.description, cut.blocks, data_blocks(),
                      static_cast<unsigned long long>(left >> 10), resumed.median(),
                      skipping_.median(), ratio, kResumeTarget,
                      cut.has_target ? (met ? "met" : "missed") : "for comparison");
        verdicts_.push_back(verdict);
    }
}

void RewriteBench::identical() {
    onto_held_image("identical", "identical image", image_path(), image_, identical_,
                    kIdenticalTarget, [](const bench::ChipRun& run) {
                        // Beyond a correct flash, the identical case demands that nothing was
                        // erased or programmed; otherwise it throws.
                        if (run.wear.erased_bytes != 0 || run.wear.programmed_bytes != 0)
                            throw bench::Failure("re-writing the same image touched the flash",
                                                 run.output);
                    });
}

void RewriteBench::one_sector() {
    // The changed sector needs no check beyond expect_written, so the check does nothing.
    onto_held_image("sector", "one changed sector", changed_path(), changed_, one_sector_,
                    kOneSectorTarget, [](const bench::ChipRun&) {});
}

// Writes `path` (holding `expected`) to a chip that already holds the image:
// timed runs, one traced run, and the verdict against `target` seconds.
void RewriteBench::onto_held_image(const char* label, const char* verdict_name,
                                   const std::string& path,
                                   const std::vector<std::uint8_t>& expected, Series& series,
                                   double target,
                                   const std::function<void(const bench::ChipRun&)>& check) {
    // One flash file per label, recopied from holding.flash before every run by holding_flash.
    const std::string flash = std::string(label) + ".flash";
    for (int i = 1; i <= settings_.runs; ++i) {
        const bench::ChipRun run = write(path, chip(holding_flash(flash)));
        bench::expect_written(run, expected, kOffset);
        check(run);
        print_run(label, i, run);
        series.add(run);
    }
    const std::string trace = folder_.file(std::string(label) + ".trace");
    // The traced run also starts from a fresh copy, so it sees the same held image as the timed
    // runs.
    bench::expect_written(write(path, chip(holding_flash(flash), {}, trace)), expected, kOffset);
    print_phases(label, trace);

    // Compares the median wall time with a target in seconds, not with another series.
    const bool met = series.median() <= target;
    all_met_ = all_met_ && met;
    char verdict[256];
    std::snprintf(verdict, sizeof verdict, "%s %.3f s (target %.1f s: %s)", verdict_name,
                  series.median(), target, met ? "met" : "missed");
    verdicts_.push_back(verdict);
}

bool RewriteBench::run() {
    std::printf(
        "1 MiB image (half random, half zeros) to 0x%x at %u baud, %s, write_flash -z, line "
        "and flash timing modelled; %d runs each (medians), plus one traced run each\n"
        "line = wire bytes at baud/10 B/s (115200, then %u); flash = modelled erase, program "
        "and MD5 read; rest = wall - line - flash\n\n",
        kOffset, kBaud, settings_.chip.c_str(), settings_.runs, kBaud);
    // Member-function pointers keyed by case name; at() would throw on an unknown name, but parse
    // admits only these four.
    const std::map<std::string, void (RewriteBench::*)()> cases = {
        {"first", &RewriteBench::first_write},
        {"resume", &RewriteBench::resume},
        {"identical", &RewriteBench::identical},
        {"sector", &RewriteBench::one_sector}};
    // Cases run in settings_.cases order, each followed by a blank line, before all the verdicts
    // are printed.
    for (const std::string& name : settings_.cases) {
        (this->*cases.at(name))();
        std::printf("\n");
    }
    for (const std::string& verdict : verdicts_)
        std::printf("%s\n", verdict.c_str());
    return all_met_;
}

Settings parse(int argc, char** argv) {
    Settings settings;
    settings.program = bench::own_folder() + "/tolvane_gui";
    bench::parse_options(argc, argv, kName, kUsage,
                         [&](const std::string& name, const std::string& value) -> std::string {
                             if (name == "--runs")
                                 return bench::take_count(name, value, 1, 100, settings.runs);
                             if (name == "--program") {
                                 settings.program = value;
                                 return {};
                             }
                             // An unknown chip name falls through to the "bad argument" reply, as
                             // does any other --only value.
                             if (name == "--chip" && vchip::chip_profile(value)) {
                                 settings.chip = value;
                                 return {};
                             }
                             if (name == "--only" && (value == "first" || value == "resume" ||
                                                      value == "identical" || value == "sector")) {
                                 settings.cases = {value};
                                 return {};
                             }
                             return "bad argument '" + name + "'";
                         });
    return settings;
}

}  // namespace

int main(int argc, char** argv) {
    const Settings settings = parse(argc, argv);
    // The bench is built inside the lambda, so a Failure thrown by its constructor, such as images
    // that cannot be written, reaches run_reporting as well.
    return bench::run_reporting(kName, [&] { return RewriteBench(settings).run(); });
}
