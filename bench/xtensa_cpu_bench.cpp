// bench_xtensa_cpu: how fast the simulated ESP8266's processor runs. MD5
// over 32 KiB and a byte-by-byte copy, both compiled for the lx106, run in
// the interpreter alone; then the tests' echo program runs on the whole
// machine (UART FIFO, registers, watchdog) and echoes 4 MiB. A flasher at
// 921600 baud takes 92 KB a second and works on each byte (inflate, MD5,
// programming): the interpreter should run many times the instructions
// that needs. Rates are per second of processor time, not wall time.

#include <QCryptographicHash>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <memory>
#include <vector>

#include "sim/chip_profile.h"
#include "sim/esp8266_program.h"
#include "sim/flash_memory.h"
#include "sim/rom_loader.h"
#include "sim/xtensa_cpu.h"
#include "xtensa_bench_echo.h"
#include "xtensa_bench_md5.h"

namespace {

// Processor time of this process: the machine may be busy with other work.
double cpu_seconds() {
    timespec now{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}
constexpr std::uint32_t kIram = 0x40100000;
constexpr std::uint32_t kDram = 0x3FFE8000;
constexpr std::uint32_t kRamSize = 0x18000;
constexpr std::uint32_t kBuffer = 0x3FFF0000;
constexpr std::uint32_t kBufferSize = 0x8000;
constexpr std::uint32_t kCopyTarget = 0x3FFE9000;
constexpr std::uint32_t kDigest = 0x3FFE8F00;
constexpr std::uint32_t kStack = 0x3FFFFF00;
constexpr std::uint32_t kReturn = 0x40000000;
constexpr double kLineBytesPerSecond = 92160;  // 921600 baud, 10 bits a byte
// A flasher's work per byte from the line, from the figures this program
// prints: receiving (34 instructions), and for each of about two bytes it
// inflates from it, MD5 (34), inflating (about 50, a guess) and handing the
// byte to the flash (about 10). Target: the interpreter runs three times
// what that needs at 921600 baud.
constexpr double kInstructionsPerLineByte = 34 + 2 * (34 + 50 + 10);
constexpr double kTargetMargin = 3;

// Instruction and data RAM, nothing else.
class RamBus : public vchip::XtensaBus {
  public:
    RamBus() : iram_(kRamSize, 0), dram_(kRamSize, 0) {}
    std::uint8_t* at(std::uint32_t address) {
        if (address - kDram < kRamSize)
            return dram_.data() + (address - kDram);
        if (address - kIram < kRamSize)
            return iram_.data() + (address - kIram);
        return nullptr;
    }
    bool fetch(std::uint32_t address, std::uint32_t& bytes) override {
        const std::uint8_t* p = address - kIram < kRamSize - 3 ? at(address) : nullptr;
        if (!p)
            return false;
        bytes = p[0] | p[1] << 8 | p[2] << 16;
        return true;
    }
    bool load(std::uint32_t address, int bytes, std::uint32_t& value) override {
        const std::uint8_t* p = at(address);
        if (!p)
            return false;
        value = 0;
        for (int i = 0; i < bytes; ++i)
            value |= std::uint32_t{p[i]} << (8 * i);
        return true;
    }
    bool store(std::uint32_t address, int bytes, std::uint32_t value) override {
        std::uint8_t* p = at(address);
        if (!p)
            return false;
        for (int i = 0; i < bytes; ++i)
            p[i] = static_cast<std::uint8_t>(value >> (8 * i));
        return true;
    }
    CodeWindow code_window() override { return {kIram, kRamSize, iram_.data()}; }
    bool call_native(std::uint32_t, std::array<std::uint32_t, 16>&) override { return false; }

  private:
    std::vector<std::uint8_t> iram_;
    std::vector<std::uint8_t> dram_;
};

struct Run {
    std::uint64_t instructions = 0;
    double seconds = 0;       // processor time
    double wall_seconds = 0;  // for comparison, on a machine that may be busy
};

double wall_seconds() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// Calls `function` with up to three arguments until it returns.
Run call(RamBus& bus, std::uint32_t function, std::uint32_t a2, std::uint32_t a3,
         std::uint32_t a4) {
    vchip::XtensaCpu cpu(bus, function);
    cpu.set_reg(0, kReturn);
    cpu.set_reg(1, kStack);
    cpu.set_reg(2, a2);
    cpu.set_reg(3, a3);
    cpu.set_reg(4, a4);
    const double start = cpu_seconds();
    const double wall_start = wall_seconds();
    while (cpu.run(1'000'000) == vchip::XtensaCpu::State::kRunning) {
    }
    const double seconds = cpu_seconds() - start;
    const double wall = wall_seconds() - wall_start;
    if (cpu.pc() != kReturn)
        std::fprintf(stderr, "stopped at 0x%08X: %s\n", cpu.pc(), cpu.fault_reason());
    return {cpu.retired(), seconds, wall};
}

void report(const char* what, const Run& run, double bytes) {
    std::printf(
        "%-24s %6.1f M instructions/s (%5.1f by the wall clock)  %5.1f instructions/byte  "
        "%6.2f MB/s\n",
        what, run.instructions / run.seconds / 1e6, run.instructions / run.wall_seconds / 1e6,
        run.instructions / bytes, bytes / run.seconds / 1e6);
}

bool interpreter_alone() {
    RamBus bus;
    std::memcpy(bus.at(kIram), bench_md5::text, sizeof bench_md5::text);
    std::memcpy(bus.at(kDram), bench_md5::data, bench_md5::data_size);
    std::uint32_t seed = 1;
    for (std::uint32_t i = 0; i < kBufferSize; ++i) {
        seed = seed * 1103515245u + 12345u;
        *bus.at(kBuffer + i) = static_cast<std::uint8_t>(seed >> 16);
    }
    constexpr int kRounds = 16;
    Run md5;
    for (int round = 0; round < kRounds; ++round) {
        const Run one = call(bus, bench_md5::md5_whole_blocks, kBuffer, kBufferSize, kDigest);
        md5.instructions += one.instructions;
        md5.seconds += one.seconds;
        md5.wall_seconds += one.wall_seconds;
    }
    const QByteArray expected = QCryptographicHash::hash(
        QByteArrayView(reinterpret_cast<const char*>(bus.at(kBuffer)), kBufferSize),
        QCryptographicHash::Md5);
    const bool right = std::memcmp(bus.at(kDigest), expected.constData(), 16) == 0;
    report(right ? "MD5 (digest right)" : "MD5 (DIGEST WRONG)", md5, double{kBufferSize} * kRounds);
    Run copy;
    for (int round = 0; round < kRounds; ++round) {
        const Run one = call(bus, bench_md5::copy_bytes, kCopyTarget, kBuffer, kBufferSize);
        copy.instructions += one.instructions;
        copy.seconds += one.seconds;
        copy.wall_seconds += one.wall_seconds;
    }
    report("byte copy", copy, double{kBufferSize} * kRounds);
    const double needed = kInstructionsPerLineByte * kLineBytesPerSecond * kTargetMargin;
    const double mips = md5.instructions / md5.seconds;
    std::printf(
        "target: %.1f M instructions/s (3 x %.0f instructions a byte at 921600 baud): "
        "%s\n",
        needed / 1e6, kInstructionsPerLineByte, mips >= needed ? "met" : "missed");
    return right && mips >= needed;
}

// The host side of the line: everything it has is there at once.
class MemoryLink : public vchip::ProgramLink {
  public:
    bool receive(vchip::Bytes& into, std::chrono::microseconds) override {
        into.insert(into.end(), to_chip.begin(), to_chip.end());
        to_chip.clear();
        return true;
    }
    void send(const vchip::Bytes& bytes) override { received += bytes.size(); }
    void set_baud(std::uint32_t) override {}
    std::uint32_t host_baud() override { return 0; }
    bool pause(std::chrono::microseconds) override { return true; }

    vchip::Bytes to_chip;
    std::size_t received = 0;
};

void put32(vchip::Bytes& out, std::uint32_t value) {
    for (int i = 0; i < 4; ++i)
        out.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
}

vchip::Bytes request(std::uint8_t opcode, const vchip::Bytes& data, std::uint32_t checksum) {
    vchip::Bytes out = {0x00, opcode, static_cast<std::uint8_t>(data.size()),
                        static_cast<std::uint8_t>(data.size() >> 8)};
    put32(out, checksum);
    out.insert(out.end(), data.begin(), data.end());
    return out;
}

void load(vchip::RomLoader& loader, std::uint32_t address, const std::uint8_t* bytes,
          std::uint32_t size) {
    vchip::Bytes begin;
    for (std::uint32_t word : {size, 1u, size, address})
        put32(begin, word);
    loader.handle(request(vchip::op::kMemBegin, begin, 0));
    vchip::Bytes data;
    for (std::uint32_t word : {size, 0u, 0u, 0u})
        put32(data, word);
    std::uint8_t checksum = 0xEF;
    for (std::uint32_t i = 0; i < size; ++i) {
        data.push_back(bytes[i]);
        checksum ^= bytes[i];
    }
    loader.handle(request(vchip::op::kMemData, data, checksum));
}

void whole_machine() {
    const vchip::ChipProfile chip = *vchip::chip_profile("esp8266");
    vchip::FlashMemory flash(4 << 20, "");
    auto memory = vchip::Esp8266Program::make_memory();
    vchip::RomLoader loader(chip, flash, memory.get(), {});
    load(loader, bench_echo::program_text_start, bench_echo::text, sizeof bench_echo::text);
    load(loader, bench_echo::program_data_start, bench_echo::data, bench_echo::data_size);
    MemoryLink link;
    vchip::Esp8266Program program(chip, *memory, flash, loader.registers(), link, {},
                                  bench_echo::program_entry);
    constexpr std::size_t kBytes = 4 << 20;
    constexpr std::size_t kGreeting = 3;
    link.to_chip.assign(kBytes, 'a');
    const double start = cpu_seconds();
    const double wall_start = wall_seconds();
    while (link.received < kBytes + kGreeting &&
           program.run_slice() == vchip::ProgramRunner::Outcome::kRunning) {
    }
    const Run run{program.instructions(), cpu_seconds() - start, wall_seconds() - wall_start};
    report(program.halt_reason().empty() ? "echo through the UART" : "echo (HALTED)", run,
           double{kBytes});
    std::printf("%-24s %6.1f x the bytes of a 921600 baud line\n", "",
                kBytes / run.seconds / kLineBytesPerSecond);
}

}  // namespace

int main() {
    const bool met = interpreter_alone();
    whole_machine();
    return met ? 0 : 1;
}
