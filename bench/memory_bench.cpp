// bench_memory: the program's peak resident memory writing a 16 MiB image,
// set beside its peak for `--run-esptool version`: what the write itself
// holds, which must not grow with the image.
//
// The peak is the child's ru_maxrss. Linux carries the spawning process's own
// peak into a child that was started sharing its memory (posix_spawn), so
// this process stays small: the chip runs in a process of its own and the
// image goes to disk piece by piece. Its own peak is printed so that a
// reading it could have masked shows.

#include <sys/resource.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "chip_process.h"
#include "failure.h"
#include "image_files.h"
#include "options.h"
#include "timed_process.h"

namespace {

constexpr const char* kName = "bench_memory";
constexpr const char* kChip = "esp32s3";
// 16 MiB written at offset 0 fills the simulated 16 MB flash exactly.
constexpr std::size_t kImageSize = 16 << 20;
constexpr std::uint32_t kOffset = 0;
constexpr std::uint32_t kSeed = 20240611;
// 4 << 10 is 4096 KiB, the most by which the write's median peak may exceed the version median.
constexpr long kTargetKib = 4 << 10;
constexpr std::chrono::seconds kRunLimit{300};

constexpr const char* kUsage =
    "usage: bench_memory [--runs N] [--program PATH]\n"
    "  PATH defaults to tolvane_gui beside this program.\n";

// On Linux ru_maxrss is in KiB; this process's own peak is compared against the version figure
// below.
long own_peak_kib() {
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

// Truncates the median toward zero to whole KiB.
long median_kib(const std::vector<double>& values) {
    return static_cast<long>(bench::median(values));
}

}  // namespace

int main(int argc, char** argv) {
    int runs = 3;
    std::string program = bench::own_folder() + "/tolvane_gui";
    bench::parse_options(argc, argv, kName, kUsage,
                         [&](const std::string& name, const std::string& value) -> std::string {
                             if (name == "--runs")
                                 return bench::take_count(name, value, 1, 100, runs);
                             if (name == "--program") {
                                 program = value;
                                 return {};
                             }
                             return "bad argument '" + name + "'";
                         });
    const std::string simulator = bench::own_folder() + "/tolvane-virtual-esp";

    try {
        bench::TemporaryFolder folder(kName);
        const std::string image = folder.file("image.bin");
        const std::string output = folder.file("output.txt");
        // Written piece by piece so that this process's own peak stays below the program's.
        if (!bench::write_half_random_image(image, kImageSize, kSeed))
            throw bench::Failure("cannot write " + image);

        std::printf(
            "peak resident memory (ru_maxrss), %d runs each (medians): `--run-esptool version` "
            "and write_flash -z of a 16 MiB image (half random, half zeros) to a simulated %s "
            "with 16 MiB flash, no baud model\n\n",
            runs, kChip);
        std::vector<double> version_peaks, write_peaks;
        for (int i = 1; i <= runs; ++i) {
            // The baseline is measured in every run beside the write, so both medians come from
            // the same number of runs.
            const bench::TimedRun version =
                bench::run_timed({program, "--run-esptool", "version"}, output, kRunLimit);
            if (version.exit_status != 0)
                throw bench::Failure("version failed", bench::read_file(output));
            version_peaks.push_back(static_cast<double>(version.peak_memory_kib));

            const std::string flash = folder.file("flash.bin");
            // The simulator runs as a process of its own so its flash does not enter this
            // process's peak; the program is pointed at the device path it prints.
            bench::ChipProcess chip(
                simulator, {"--chip", kChip, "--flash-size", "16MB", "--flash-file", flash});
            const bench::TimedRun write = bench::run_timed(
                {program, "--run-esptool", "--chip", kChip, "--port", chip.device_path(), "--baud",
                 "921600", "write_flash", "-z", "--flash_mode", "keep", "--flash_freq", "keep",
                 "--flash_size", "keep", bench::hex(kOffset), image},
                output, kRunLimit);
            // Stopped before the flash file is checked, so the simulator has finished writing it.
            chip.stop();
            const std::string said = bench::read_file(output);
            // A write counts only if it finished in time, exited with 0 and printed the hash
            // verification line; after that the flash file is compared from offset 0.
            if (write.timed_out || write.exit_status != 0 ||
                said.find("Hash of data verified.") == std::string::npos) {
                throw bench::Failure("the 16 MiB write failed", said);
            }
            if (!bench::file_holds(flash, kOffset, image))
                throw bench::Failure("the simulated flash does not hold the image", said);
            // Removed so each run begins without the previous run's flash file.
            std::remove(flash.c_str());
            write_peaks.push_back(static_cast<double>(write.peak_memory_kib));
            std::printf(
                "run %d: version %ld KiB; write %ld KiB in %.2f s; this process's own peak %ld "
                "KiB\n",
                i, version.peak_memory_kib, write.peak_memory_kib, write.wall.count(),
                own_peak_kib());
            std::fflush(stdout);
        }
        const long version_kib = median_kib(version_peaks);
        const long write_kib = median_kib(write_peaks);
        // A version median of 6000 KiB and a write median of 9500 KiB give 3500 KiB above, which
        // meets the 4096 KiB target.
        const long above = write_kib - version_kib;
        // If this process's own peak reaches the version figure, the children's readings may carry
        // it, so the result counts as missed.
        const bool masked = own_peak_kib() >= version_kib;
        const bool met = above <= kTargetKib && !masked;
        std::printf(
            "\nversion %ld KiB, write_flash of 16 MiB %ld KiB: %ld KiB above (target %ld KiB: "
            "%s)\n",
            version_kib, write_kib, above, kTargetKib, met ? "met" : "missed");
        if (masked)
            std::printf("this process's own peak (%ld KiB) may hide the version figure\n",
                        own_peak_kib());
        // Exits with 0 only when the target is met and the reading is not masked; reported
        // failures give 1.
        return met ? 0 : 1;
    } catch (const bench::Failure& failure) {
        bench::report(kName, failure);
    } catch (const std::exception& error) {
        bench::report(kName, bench::Failure(error.what()));
    }
    return 1;
}
