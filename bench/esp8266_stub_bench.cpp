// bench_esp8266_stub: our stub on a simulated ESP8266 (its own code run by
// the lx106 interpreter), line and flash timing modelled. A 1 MiB image (half
// random, half zeros) written with -z at 460800 and at 921600 beside the least
// time the line and the flash allow (the upload at 115200 included) and beside
// the same write through the ROM; the same image written again; and 1 MiB read
// back beside the line.

#include <cstdio>
#include <string>
#include <vector>

#include "image_files.h"
#include "options.h"
#include "run_against_chip.h"

namespace {

// The image goes to 0x10000 and is read back from there too, 1 MiB long ("0x100000").
constexpr std::uint32_t kOffset = 0x10000;
constexpr std::size_t kImageSize = 1 << 20;
constexpr std::uint32_t kSeed = 20240611;
// A median wall time may be at most 15 % above its bound: a bound of 10.00 s allows up to 11.50 s.
constexpr double kBoundRatio = 1.15;
// The stub's median at 460800 may be at most a fifth of the ROM's median.
constexpr double kRomShare = 1.0 / 5.0;
constexpr double kRewriteLimit = 1.5;  // seconds
// Passed as the limit of every program run.
constexpr std::chrono::seconds kRunLimit{400};

constexpr const char* kUsage =
    "usage: bench_esp8266_stub [--runs N] [--program PATH] [--rom-runs N]\n"
    "  PATH defaults to tolvane_gui beside this program; --rom-runs 0 skips the\n"
    "  write through the ROM (some 100 s a run).\n";

struct Settings {
    int runs = 3;
    int rom_runs = 1;
    std::string program;
};

// Options for a simulated ESP8266 with the baud model on; a non-empty path is handed on as the
// flash file, as the re-write and read runs need.
vchip::Options esp8266(const std::string& flash_file = {}) {
    vchip::Options options;
    options.chip = "esp8266";
    options.baud_model = true;
    options.flash_file = flash_file;
    return options;
}

// The same write arguments, -z with mode, frequency and size left at keep, for the stub runs, the
// ROM runs and the re-write.
std::vector<std::string> write_words(const std::string& image_path) {
    return {"write_flash",  "-z",   "--flash_mode",      "keep",    "--flash_freq", "keep",
            "--flash_size", "keep", bench::hex(kOffset), image_path};
}

}  // namespace

int main(int argc, char** argv) {
    Settings settings;
    settings.program = bench::own_folder() + "/tolvane_gui";
    // Unknown names, and counts outside 1 to 20 runs or 0 to 5 ROM runs, make parse_options print
    // the usage and exit with 2.
    bench::parse_options(argc, argv, "bench_esp8266_stub", kUsage,
                         [&](const std::string& name, const std::string& value) -> std::string {
                             if (name == "--runs")
                                 return bench::take_count(name, value, 1, 20, settings.runs);
                             if (name == "--rom-runs")
                                 return bench::take_count(name, value, 0, 5, settings.rom_runs);
                             if (name == "--program") {
                                 settings.program = value;
                                 return {};
                             }
                             return "bad argument '" + name + "'";
                         });
    try {
        bench::TemporaryFolder folder("bench_esp8266_stub");
        const std::string image_path = folder.file("image.bin");
        // A fixed seed, so every run writes the same bytes.
        const auto image = bench::half_random_image(kImageSize, kSeed);
        if (!bench::write_file(image_path, image))
            throw bench::Failure("cannot write " + image_path);
        const std::string output = folder.file("output.txt");
        std::printf("ESP8266, 1 MiB (half random, half zeros) at 0x%x, %d runs each\n", kOffset,
                    settings.runs);

        bool met = true;
        std::vector<double> at_460800;
        // 460800 runs first because its wall times are kept for the ROM comparison below.
        for (const std::uint32_t baud : {460800u, 921600u}) {
            std::vector<double> walls, ratios;
            for (int i = 0; i < settings.runs; ++i) {
                const bench::ChipRun run = bench::run_against_chip(
                    settings.program, esp8266(), baud, write_words(image_path), output, kRunLimit);
                bench::expect_written(run, image, kOffset);
                const bench::LineAndFlash times = bench::line_and_flash(run.stats, baud);
                walls.push_back(run.wall());
                // The ratio is wall time over the least time the line and flash allow; 1.000 would
                // mean no overhead at all.
                ratios.push_back(run.wall() / times.bound());
                std::printf(
                    "write -z at %u run %d: %.2f s; bound %.2f s (line %.2f s slow + %.2f s "
                    "fast, flash %.2f s); ratio %.3f\n",
                    baud, i + 1, run.wall(), times.bound(), times.line_slow, times.line_fast,
                    times.flash, ratios.back());
                std::fflush(stdout);
            }
            const double ratio = bench::median(ratios);
            // One missed median makes the benchmark exit with 1, but later measurements still run
            // and print.
            met = met && ratio <= kBoundRatio;
            std::printf("write -z at %u median %.2f s, ratio %.3f (target %.2f: %s)\n", baud,
                        bench::median(walls), ratio, kBoundRatio,
                        ratio <= kBoundRatio ? "met" : "missed");
            if (baud == 460800)
                at_460800 = walls;
        }

        if (settings.rom_runs > 0) {
            std::vector<double> rom;
            // The same write through the ROM loader: --no-stub goes before the write words.
            std::vector<std::string> words = {"--no-stub"};
            const auto write = write_words(image_path);
            words.insert(words.end(), write.begin(), write.end());
            for (int i = 0; i < settings.rom_runs; ++i) {
                const bench::ChipRun run = bench::run_against_chip(
                    settings.program, esp8266(), 460800, words, output, kRunLimit);
                // A ROM write that fails or leaves other bytes at kOffset throws, which ends the
                // benchmark with 1.
                if (run.run.exit_status != 0 || !run.flash_holds(image, kOffset))
                    throw bench::Failure("the write through the ROM failed:\n" + run.output);
                rom.push_back(run.wall());
                std::printf("write -z at 460800 through the ROM run %d: %.2f s\n", i + 1,
                            run.wall());
            }
            // A stub median of 15 s over a ROM median of 100 s gives 0.150, within the 0.20
            // target; with --rom-runs 0 this check is skipped and leaves met alone.
            const double share = bench::median(at_460800) / bench::median(rom);
            met = met && share <= kRomShare;
            std::printf("stub / ROM at 460800: %.3f (target at most %.2f: %s)\n", share, kRomShare,
                        share <= kRomShare ? "met" : "missed");
        }

        // The same image again, onto a flash that already holds it.
        std::vector<std::uint8_t> flash(4 << 20, 0xFF);
        // A 4 MiB flash file, 0xFF everywhere else, already holds the image at 0x10000, so the
        // re-write finds every byte it writes in place.
        std::copy(image.begin(), image.end(), flash.begin() + kOffset);
        const std::string flash_path = folder.file("flash.bin");
        if (!bench::write_file(flash_path, flash))
            throw bench::Failure("cannot write " + flash_path);
        std::vector<double> again, read_ratios;
        for (int i = 0; i < settings.runs; ++i) {
            const bench::ChipRun rewrite =
                bench::run_against_chip(settings.program, esp8266(flash_path), 921600,
                                        write_words(image_path), output, kRunLimit);
            bench::expect_written(rewrite, image, kOffset);
            again.push_back(rewrite.wall());
            // Each read run overwrites the same back.bin.
            const std::string back = folder.file("back.bin");
            const bench::ChipRun read = bench::run_against_chip(
                settings.program, esp8266(flash_path), 921600,
                {"read_flash", bench::hex(kOffset), bench::hex(kImageSize), back}, output,
                kRunLimit);
            if (read.run.exit_status != 0)
                throw bench::Failure("read_flash failed:\n" + read.output);
            const bench::LineAndFlash line = bench::line_and_flash(read.stats, 921600);
            // The read is set against the line alone (slow plus fast part), with no flash term:
            // 12.0 s over a line time of 11.0 s gives 1.091.
            read_ratios.push_back(read.wall() / (line.line_slow + line.line_fast));
            std::printf("identical re-write %.2f s; read_flash %.2f s, line %.2f s, ratio %.3f\n",
                        again.back(), read.wall(), line.line_slow + line.line_fast,
                        read_ratios.back());
            std::fflush(stdout);
        }
        const double rewrite = bench::median(again);
        const double read_ratio = bench::median(read_ratios);
        // The re-write median must be at most 1.5 s, and the read must stay within 15 % of its
        // line time.
        met = met && rewrite <= kRewriteLimit && read_ratio <= kBoundRatio;
        std::printf(
            "identical re-write median %.2f s (target %.1f s: %s); read_flash ratio %.3f "
            "(target %.2f: %s)\n",
            rewrite, kRewriteLimit, rewrite <= kRewriteLimit ? "met" : "missed", read_ratio,
            kBoundRatio, read_ratio <= kBoundRatio ? "met" : "missed");
        // 0 only if every target above was met.
        return met ? 0 : 1;
    } catch (const bench::Failure& failure) {
        bench::report("bench_esp8266_stub", failure);
    } catch (const std::exception& error) {
        bench::report("bench_esp8266_stub", bench::Failure(error.what()));
    }
    // Reached only after a failure was reported.
    return 1;
}
