/*
 * Drives one run of the program against a simulated chip and judges the result. start_chip builds
 * and starts a VirtualChip. run_against_chip spawns the program on the chip's device path, waits
 * for it, stops the chip, reads the output, and then takes the link statistics, flash wear and
 * flash contents. line_and_flash turns those statistics into the least time the line and the
 * modelled flash need. expect_written throws Failure unless the exit status, the verification text
 * in the output and the flash bytes all match the image.
 */
#include "run_against_chip.h"

#include <algorithm>
#include <cstdio>

#include "image_files.h"

namespace bench {

bool ChipRun::verified() const {
    return run.exit_status == 0 && output.find("Hash of data verified.") != std::string::npos;
}

// The size test comes first so std::equal never reads past the flash; e.g. a 4 KiB image at offset
// 0x10000 needs at least 0x11000 bytes of flash.
bool ChipRun::flash_holds(const std::vector<std::uint8_t>& image, std::uint32_t offset) const {
    return flash.size() >= offset + image.size() &&
           std::equal(image.begin(), image.end(), flash.begin() + offset);
}

LineAndFlash line_and_flash(const vchip::LinkStats& stats, std::uint32_t fast_baud) {
    LineAndFlash times;
    for (const auto& rate : stats.rates) {
        // Each byte costs 10 bit times, so 92160 bytes at 921600 baud add one second.
        const double seconds = double(rate.to_chip + rate.from_chip) * 10.0 / rate.baud;
        // A chip's divider gives the asked rate only nearly (the ESP8266's
        // 460800 is 52 MHz / 113): within 3 % counts as the fast rate.
        const bool fast = rate.baud > fast_baud * 0.97 && rate.baud < fast_baud * 1.03;
        (fast ? times.line_fast : times.line_slow) += seconds;
    }
    times.flash = std::chrono::duration<double>(stats.flash_busy).count();
    return times;
}

std::unique_ptr<vchip::VirtualChip> start_chip(const vchip::Options& options) {
    try {
        auto chip = std::make_unique<vchip::VirtualChip>(options);
        chip->start();
        return chip;
    } catch (const std::exception& error) {
        // Any std::exception from construction or start() comes out as Failure, so callers catch
        // one type.
        throw Failure(std::string("cannot start the simulated chip: ") + error.what());
    }
}

ChipRun run_against_chip(const std::string& program, const vchip::Options& options,
                         std::uint32_t baud, const std::vector<std::string>& arguments,
                         const std::string& output_path, std::chrono::seconds limit) {
    const auto chip = start_chip(options);
    std::vector<std::string> command = {
        program,  "--run-esptool",     "--chip", options.chip,
        "--port", chip->device_path(), "--baud", std::to_string(baud)};
    command.insert(command.end(), arguments.begin(), arguments.end());
    ChipRun result;
    result.run = run_timed(command, output_path, limit);
    // The chip is stopped before any Failure below can be thrown, and the statistics, wear and
    // flash are taken from the stopped chip.
    chip->stop();
    result.output = read_file(output_path);
    // The output is read before these checks so the timeout Failure can carry it; a run that never
    // started has no output worth attaching.
    if (!result.run.started)
        throw Failure(result.run.error);
    if (result.run.timed_out)
        throw Failure("the program did not finish within " + std::to_string(limit.count()) + " s",
                      result.output);
    result.stats = chip->link_stats();
    result.wear = chip->flash_wear();
    result.flash = chip->flash_contents();
    return result;
}

void expect_written(const ChipRun& run, const std::vector<std::uint8_t>& image,
                    std::uint32_t offset) {
    // Checked from the plainest cause outward, so the first reason that applies is the one
    // reported.
    if (run.run.exit_status != 0)
        throw Failure("the program exited with status " + std::to_string(run.run.exit_status),
                      run.output);
    if (!run.verified())
        throw Failure("the program did not report a verified write", run.output);
    if (!run.flash_holds(image, offset))
        throw Failure("the simulated flash does not hold the image after the write", run.output);
}

}  // namespace bench
