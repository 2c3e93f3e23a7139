#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "failure.h"
#include "sim/virtual_chip.h"
#include "timed_process.h"

namespace bench {

// What one run of the program against the simulated chip did.
struct ChipRun {
    TimedRun run;
    std::string output;
    vchip::LinkStats stats;
    vchip::FlashWear wear;
    std::vector<std::uint8_t> flash;  // the whole flash afterwards

    double wall() const { return run.wall.count(); }
    bool verified() const;  // exit status 0 and "Hash of data verified."
    bool flash_holds(const std::vector<std::uint8_t>& image, std::uint32_t offset) const;
};

// The least time the line and the flash allow for what crossed them.
struct LineAndFlash {
    double line_slow = 0;  // seconds on the line below `fast_baud`
    double line_fast = 0;  // seconds on the line at `fast_baud`
    double flash = 0;      // modelled erase, program and MD5 read
    double bound() const { return line_slow + line_fast + flash; }
};
LineAndFlash line_and_flash(const vchip::LinkStats& stats, std::uint32_t fast_baud);

std::unique_ptr<vchip::VirtualChip> start_chip(const vchip::Options& options);  // throws Failure

// Runs `program --run-esptool --chip <options.chip> --port <pty> --baud <baud>
// <arguments...>` against a chip made from `options`, output to
// output_path, and stops the chip once the program is reaped.
ChipRun run_against_chip(const std::string& program, const vchip::Options& options,
                         std::uint32_t baud, const std::vector<std::string>& arguments,
                         const std::string& output_path, std::chrono::seconds limit);

// Throws Failure unless the run ended verified with the image in the flash.
void expect_written(const ChipRun& run, const std::vector<std::uint8_t>& image,
                    std::uint32_t offset);

}  // namespace bench
