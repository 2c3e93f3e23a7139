#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "sim/console.h"
#include "sim/flash_memory.h"
#include "sim/security.h"

namespace vchip {

// Misbehaviour on purpose (see the faults below the class comment).
enum class FaultKind {
    kNone,
    kSilent,
    kNoise,
    kDropAfter,
    kBadMd5,
    kSlow,
    kProgramDecay,
    kCorruptBlock
};

struct Fault {
    FaultKind kind = FaultKind::kNone;
    std::uint64_t blocks = 0;  // kDropAfter, kCorruptBlock: data blocks before it strikes

    static Fault drop_after_blocks(std::uint64_t count) { return {FaultKind::kDropAfter, count}; }
    static Fault corrupt_block(std::uint64_t count) { return {FaultKind::kCorruptBlock, count}; }
    bool operator==(const Fault&) const = default;
};

struct Options {
    std::string chip =
        "esp32";  // esp32, esp32s2, esp32s3, esp32c3, esp32c6, esp32h2, esp32c2, esp8266
    std::size_t flash_size = 4 << 20;  // bytes
    // The board's crystal in MHz, 0 for the chip's usual one; the ESP32
    // also comes with 26 MHz (its UART, CPU and baud-rate setting follow).
    std::uint32_t crystal_mhz = 0;
    std::string flash_file;   // loaded when it exists, written back after flash changes
    bool baud_model = false;  // pace traffic at the baud rate, model flash timing
    Fault fault;
    std::string trace_file;  // every frame in and out, when set
    // What the ROM's console variable reports, and what comes with it.
    Console console = Console::kUart;
    // How long after each reset the unfed watchdogs of a USB-Serial/JTAG
    // console reset the chip.
    std::chrono::milliseconds watchdog_timeout{3000};
    std::string link;  // a symbolic link kept pointing at the device, when set
    // After being unplugged the device comes back this much later (never
    // when negative), under `reappear_link` when that is set, as a USB
    // device that enumerates again under another name.
    std::chrono::milliseconds reappear_after{-1};
    std::string reappear_link;
    // A directory shaped like /sys where the device shows its USB ids
    // under the name of its link (class/tty/<name>/...), when set.
    std::string usb_sysfs;
    std::string usb_serial = "VIRTUAL-ESP-0001";
    bool refuse_code = false;  // silent after MEM_END instead of running the upload
    // A client opening the port resets the chip into its firmware instead
    // of download mode: a board whose boot pin nothing pulls low.
    bool boot_firmware = false;
    // Code addresses of a crash report the firmware prints right after it
    // starts (firmware_boot.h); none: it prints no report.
    std::vector<std::uint32_t> crash_addresses;
    // What the eFuses have turned on: the checks a client makes before
    // writing or erasing read it, and Secure Download Mode narrows what
    // the ROM answers.
    SecurityState security;
};

// What crossed the line and how long the modelled chip was busy, since the
// chip was made: lets a benchmark set a client's wall time beside the time
// the line and the flash allow.
struct LinkStats {
    struct AtRate {
        std::uint32_t baud = 0;
        std::uint64_t to_chip = 0;    // raw bytes, SLIP escapes and delimiters included
        std::uint64_t from_chip = 0;  // raw bytes, noise included
    };
    std::vector<AtRate> rates;                // in the order the rates were first used
    std::chrono::microseconds flash_busy{0};  // modelled erase, program and MD5 read
    std::chrono::microseconds other_busy{0};  // other modelled waits (register-write delays)
};

// A chip in ROM download mode behind a pseudo-terminal. Serves on a
// background thread from start() until stop() or destruction.
//
// A pseudo-terminal has no modem lines, so a client opening the device is
// taken as the reset into download mode: every open starts a fresh loader at
// 115200 baud (the flash is kept). On a UART console the chip's rate follows
// the client's until it answers a SYNC, then changes only by CHANGE_BAUDRATE
// (or a program's divider); the client's side of the line (the pty's
// setting) is the client's to change, and while the two differ whatever
// crosses arrives garbled, both ways. With baud_model, the line is paced at 10
// bits a byte and flash erase/program take the times of a typical 4 MB NOR
// part (figures in flash_timing.h: 45 ms per 4 KiB sector, 150 ms per
// 64 KiB block, 0.7 ms per 256-byte page, MD5 at 2 MB/s).
//
// On the RISC-V chips (C3, C6, H2, C2) MEM_END(0, entry) runs the uploaded
// program on a simulated processor with the chip's SRAM, UART0 (bytes reach
// its receive FIFO at the line rate with baud_model), USB-Serial/JTAG, SPI1, the
// watchdogs and the ROM routines a flasher calls; the ESP8266 runs it on an
// LX106 core (call0 code) with its instruction and data RAM, UART0, SPI0 and
// hardware watchdog, and halts on a call into its ROM; the ESP32, S2 and S3
// run it on an Xtensa core too (call0 code entered through ENTRY) with their
// RAM, UART0, the S3's USB-Serial/JTAG, the SPI flash controller and the
// watchdogs (sim/xtensa_program.h); MEM_DATA into the RAM their ROM loader
// keeps for itself silences the loader. A crash leaves the
// chip silent until the next reset. refuse_code keeps it silent after
// MEM_END.
// A running program meets the watchdogs the ROM left armed (see Consoles).
//
// Faults: silent (never answers), noise (boot log on open, stray bytes before
// the first SYNC answer, short frames between replies), drop-after:N (the
// device disappears when data block N+1 arrives, once), bad-md5 (the first
// byte of every write is damaged after the ROM's check), slow (flash
// commands answer after 2.5 s), program-decay (the first byte an uploaded
// program wrote loses a bit when the program ends), corrupt-block:N (data
// block N+1 arrives with one bit of its data changed, once: its checksum
// no longer matches).
//
// Firmware: reset into its firmware (an open with boot_firmware, or
// reset_into_firmware()), the chip prints the ROM's banner for a boot from
// flash and one line naming the image it finds (firmware_boot.h); it then
// ignores what it is sent until the next reset. On a USB console with
// reappear_after set, the reset takes the device away as a real one does;
// the client that was connected finds that output when it opens the device
// again, and that open is not another reset.
//
// Security: with secure boot or flash encryption on, the eFuse words
// say so (register reads) and so does GET_SECURITY_INFO; in Secure Download
// Mode the ROM refuses register access, RAM uploads, flash reads and MD5s
// as unsupported. Flash itself is plain: encryption is not modelled.
//
// Consoles: on USB-Serial/JTAG the ROM feeds neither the RTC watchdog nor
// the super watchdog, so the chip resets `watchdog_timeout` after each
// reset (it leaves download mode and goes quiet; replies not yet sent are
// lost) unless the host turned both off through their registers. A
// watchdog the host arms resets the chip when its registers say; on
// USB-OTG that reset takes the device away, as the ROM's USB stack stops.
// An uploaded program on USB-OTG neither hears the host nor reaches it: the
// ROM's USB stack runs from interrupts, which a RAM flasher masks.
class VirtualChip {
  public:
    explicit VirtualChip(Options options);  // throws std::runtime_error
    ~VirtualChip();
    VirtualChip(const VirtualChip&) = delete;
    VirtualChip& operator=(const VirtualChip&) = delete;

    std::string device_path() const;  // the slave side now, e.g. /dev/pts/7
    std::string port_path() const;    // what a client opens: the link, if any
    void start();
    void stop();
    // The board's reset button: the chip boots its firmware now (from any
    // thread). The client connected meanwhile sees it print; with none,
    // the output is lost.
    void reset_into_firmware();
    std::vector<std::uint8_t> flash_contents() const;  // a snapshot, safe while serving
    bool unplugged() const;                            // gone, for now or for good
    int watchdog_resets() const;                       // resets a watchdog caused
    std::uint32_t flash_id() const;                    // JEDEC id the SPI registers report
    LinkStats link_stats() const;                      // busy times are zero without baud_model
    FlashWear flash_wear() const;                      // bytes erased and programmed

  private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace vchip
