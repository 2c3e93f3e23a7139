// bench_flasher: the RAM flasher against the ROM loader on a simulated
// ESP32-C3 (or the chip --chip names) with line and flash timing modelled.
// Writes a 1 MiB image (half random, half zeros) with -z at 921600 through
// the ROM alone (--no-stub) and through the flasher (its independent check
// through the ROM included), then reads 1 MiB back and sets that beside the
// time the line itself needs.

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "options.h"
#include "sim/chip_profile.h"
#include "sim/virtual_chip.h"
#include "timed_process.h"

namespace {

// The write and read arguments below spell this offset as "0x10000" and the read size as
// "0x100000" (1 MiB), so these values must change together.
constexpr std::uint32_t kOffset = 0x10000;
constexpr std::size_t kImageSize = 1 << 20;
// The flasher's median write must be at most two thirds of the ROM-only median and at most 8.5 s;
// a ROM median of 12 s allows 8 s.
constexpr double kWriteShare = 2.0 / 3.0;  // of the ROM-only time
constexpr double kWriteLimit = 8.5;        // seconds
// Printed beside the results as a stretch goal; it does not affect the exit status.
constexpr double kWriteStretch = 7.0;
// The median read ratio, wall time over line time, may be at most 1.15.
constexpr double kReadRatio = 1.15;  // of the line time
constexpr std::chrono::seconds kRunLimit{180};

constexpr const char* kUsage =
    "usage: bench_flasher [--runs N] [--program PATH] [--chip NAME]\n"
    "  PATH defaults to tolvane_gui beside this program; NAME to esp32c3 (any chip but\n"
    "  the esp8266, whose ROM has no MD5 to check with: bench_esp8266_stub).\n";

// Set by --chip before any run; read by run_once and by the summary line.
std::string chip_name = "esp32c3";

// Empty until mkdtemp succeeds, so fail removes nothing before then.
std::string temporary_folder;

// Exits with 1 at once from any depth, first removing the temporary folder, and shows at most the
// last 2000 characters of the program's output.
[[noreturn]] void fail(const std::string& message, const std::string& output = {}) {
    if (!temporary_folder.empty())
        std::filesystem::remove_all(temporary_folder);
    std::fprintf(stderr, "bench_flasher: %s\n", message.c_str());
    if (!output.empty()) {
        const std::size_t tail = output.size() > 2000 ? output.size() - 2000 : 0;
        std::fprintf(stderr, "--- program output (end) ---\n%s\n", output.c_str() + tail);
    }
    std::exit(1);
}

// The first 512 KiB come from the fixed seed; the rest are zeros.
std::vector<std::uint8_t> make_image() {
    std::vector<std::uint8_t> image(kImageSize, 0);
    std::mt19937 random(20240611);
    for (std::size_t i = 0; i < kImageSize / 2; ++i)
        image[i] = static_cast<std::uint8_t>(random());
    return image;
}

std::string read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The wall time of one run in seconds, and the line time computed from the chip's link statistics.
struct Result {
    double wall = 0;
    double line = 0;  // every byte both ways at the rate it crossed
};

// One run of the program against a fresh chip; `check` looks at the output
// and the chip afterwards.
Result run_once(const std::string& program, const std::vector<std::string>& arguments,
                const std::string& output_path, const std::vector<std::uint8_t>* preload,
                const std::function<void(const std::string&, const vchip::VirtualChip&)>& check) {
    // Each call builds and starts its own chip; with preload, a flash file filled with 0xFF holds
    // that image at kOffset before the chip starts.
    vchip::Options options;
    options.chip = chip_name;
    options.baud_model = true;
    std::unique_ptr<vchip::VirtualChip> chip;
    try {
        if (preload) {
            const std::string flash_path = temporary_folder + "/flash.bin";
            // The file takes options.flash_size bytes, which must be at least kOffset plus the
            // preload's size for the copy to stay inside it.
            std::vector<std::uint8_t> flash(options.flash_size, 0xFF);
            std::copy(preload->begin(), preload->end(), flash.begin() + kOffset);
            std::ofstream(flash_path, std::ios::binary)
                .write(reinterpret_cast<const char*>(flash.data()),
                       static_cast<std::streamsize>(flash.size()));
            options.flash_file = flash_path;
        }
        chip = std::make_unique<vchip::VirtualChip>(options);
        chip->start();
    } catch (const std::exception& error) {
        fail(std::string("cannot start the simulated chip: ") + error.what());
    }
    // The program is pointed at the chip's device path at 921600 baud, and the caller's arguments
    // follow.
    std::vector<std::string> command = {program,  "--run-esptool",     "--chip", chip_name,
                                        "--port", chip->device_path(), "--baud", "921600"};
    command.insert(command.end(), arguments.begin(), arguments.end());
    const bench::TimedRun run = bench::run_timed(command, output_path, kRunLimit);
    // The chip is stopped before check and the loop below read its flash and link statistics.
    chip->stop();
    const std::string output = read_file(output_path);
    // A program that could not start, timed out or exited non-zero ends the benchmark through
    // fail.
    if (!run.started)
        fail(run.error);
    if (run.timed_out || run.exit_status != 0)
        fail("the program failed or did not finish", output);
    check(output, *chip);
    Result result;
    result.wall = run.wall.count();
    // Each byte counts as ten bit times in either direction at the rate it used: 1 MiB at 921600
    // baud is 1048576 times 10 / 921600, about 11.38 s.
    for (const auto& rate : chip->link_stats().rates)
        result.line += double(rate.to_chip + rate.from_chip) * 10.0 / rate.baud;
    return result;
}

}  // namespace

int main(int argc, char** argv) {
    int runs = 3;
    std::string program = bench::own_folder() + "/tolvane_gui";
    bench::parse_options(
        argc, argv, "bench_flasher", kUsage,
        [&](const std::string& name, const std::string& value) -> std::string {
            if (name == "--runs")
                return bench::take_count(name, value, 1, 20, runs);
            if (name == "--program") {
                program = value;
                return {};
            }
            // Refuses esp8266 and any name chip_profile does not know; both fall through to the
            // bad-argument message.
            if (name == "--chip" && value != "esp8266" && vchip::chip_profile(value)) {
                chip_name = value;
                return {};
            }
            return "bad argument '" + name + "'";
        });
    // mkdtemp replaces the XXXXXX in place, so afterwards the array holds the folder's name.
    char folder_template[] = "/tmp/bench_flasher.XXXXXX";
    if (!::mkdtemp(folder_template))
        fail("cannot make a temporary folder");
    temporary_folder = folder_template;
    const auto image = make_image();
    const std::string image_path = temporary_folder + "/image.bin";
    std::ofstream(image_path, std::ios::binary)
        .write(reinterpret_cast<const char*>(image.data()),
               static_cast<std::streamsize>(image.size()));
    const std::string output_path = temporary_folder + "/output.txt";
    // A write counts only if the output reports the verified hash and the chip's flash holds the
    // image at kOffset.
    const auto wrote_image = [&](const std::string& output, const vchip::VirtualChip& chip) {
        if (output.find("Hash of data verified.") == std::string::npos)
            fail("no verified write", output);
        const auto flash = chip.flash_contents();
        if (!std::equal(image.begin(), image.end(), flash.begin() + kOffset))
            fail("the flash does not hold the image", output);
    };

    std::printf("%s, 1 MiB (half random, half zeros) at 0x%x, 921600 baud, %d runs each\n",
                vchip::chip_profile(chip_name)->display_name.c_str(), kOffset, runs);
    std::vector<double> rom, flasher, read_walls, read_ratios;
    for (int i = 0; i < runs; ++i) {
        const std::vector<std::string> write = {"write_flash", "-z", "0x10000", image_path};
        std::vector<std::string> rom_only = {"--no-stub"};
        rom_only.insert(rom_only.end(), write.begin(), write.end());
        // ROM-only writes put --no-stub before the same write words.
        rom.push_back(run_once(program, rom_only, output_path, nullptr, wrote_image).wall);
        // Through the flasher, the output must also show the check through the ROM loader.
        flasher.push_back(
            run_once(program, write, output_path, nullptr,
                     [&](const std::string& output, const vchip::VirtualChip& chip) {
                         wrote_image(output, chip);
                         if (output.find("Checking the written data through the ROM loader") ==
                             std::string::npos)
                             fail("no check through the ROM", output);
                     })
                .wall);
        const std::string back = temporary_folder + "/back.bin";
        // The read runs against a flash preloaded with the image, so it does not depend on an
        // earlier write.
        const Result read = run_once(
            program, {"read_flash", "0x10000", "0x100000", back}, output_path, &image,
            [&](const std::string& output, const vchip::VirtualChip&) {
                const std::string data = read_file(back);
                // The file read back must match the image in size and byte for byte, with its
                // chars compared as unsigned bytes.
                if (data.size() != image.size() ||
                    !std::equal(image.begin(), image.end(), data.begin(),
                                [](auto a, char b) { return a == static_cast<std::uint8_t>(b); }))
                    fail("read_flash did not return the image", output);
            });
        read_walls.push_back(read.wall);
        // A wall time of 12.5 s over 11.38 s of line gives 1.098, within the 1.15 target.
        read_ratios.push_back(read.wall / read.line);
        std::printf(
            "run %d: write -z ROM only %.2f s, flasher %.2f s; read_flash %.2f s (line %.2f s, "
            "ratio %.3f)\n",
            i + 1, rom.back(), flasher.back(), read.wall, read.line, read_ratios.back());
        std::fflush(stdout);
    }
    const double rom_median = bench::median(rom);
    const double flasher_median = bench::median(flasher);
    const double read_ratio = bench::median(read_ratios);
    // The write counts as met only if both the two-thirds share and the 8.5 s limit hold.
    const bool write_met =
        flasher_median <= kWriteShare * rom_median && flasher_median <= kWriteLimit;
    const bool read_met = read_ratio <= kReadRatio;
    std::printf(
        "medians: ROM only %.2f s; flasher %.2f s = %.0f %% of it (target at most 2/3 and %.1f s: "
        "%s; stretch %.1f s: %s); read_flash %.2f s, ratio %.3f (target %.2f: %s)\n",
        rom_median, flasher_median, 100.0 * flasher_median / rom_median, kWriteLimit,
        write_met ? "met" : "missed", kWriteStretch,
        flasher_median <= kWriteStretch ? "met" : "missed", bench::median(read_walls), read_ratio,
        kReadRatio, read_met ? "met" : "missed");
    // Reached only when every run passed its checks; fail removes the folder on every other path.
    std::filesystem::remove_all(temporary_folder);
    return write_met && read_met ? 0 : 1;
}
