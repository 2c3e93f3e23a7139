// The simulated ESP8266 running an uploaded program: a small C program
// (tests/sim/xtensa/echo_flash.c, built with the lx106 toolchain) goes in
// through the ROM loader's MEM_BEGIN/MEM_DATA/MEM_END and then echoes, drives
// the flash through SPI0, changes its UART divider and meets the hardware
// watchdog.

#include <QTest>

#include <cstring>
#include <memory>
#include <thread>

#include "sim/chip_profile.h"
#include "sim/esp8266_program.h"
#include "sim/flash_memory.h"
#include "sim/rom_loader.h"
#include "xtensa_echo_flash.h"

using vchip::Bytes;

namespace {

constexpr std::size_t kFlashSize = 4 << 20;
constexpr int kMaxSlices = 400;

void put32(Bytes& out, std::uint32_t value) {
    for (int i = 0; i < 4; ++i)
        out.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
}

Bytes text(const char* characters) {
    return Bytes(characters, characters + std::strlen(characters));
}

// The host side of the line, in memory.
class MemoryLink : public vchip::ProgramLink {
  public:
    bool receive(Bytes& into, std::chrono::microseconds) override {
        into.insert(into.end(), to_chip.begin(), to_chip.end());
        to_chip.clear();
        return true;
    }
    void send(const Bytes& bytes) override {
        from_chip.insert(from_chip.end(), bytes.begin(), bytes.end());
    }
    void set_baud(std::uint32_t rate) override { baud = rate; }
    std::uint32_t host_baud() override { return 0; }
    bool pause(std::chrono::microseconds duration) override {
        std::this_thread::sleep_for(duration);
        return true;
    }

    Bytes to_chip;
    Bytes from_chip;
    std::uint32_t baud = 0;
};

// The chip from reset: ROM loader, RAM, flash, and the program once started.
class Esp8266 {
  public:
    Esp8266()
        : profile_(*vchip::chip_profile("esp8266")),
          flash(kFlashSize, ""),
          memory_(vchip::Esp8266Program::make_memory()),
          loader_(profile_, flash, memory_.get(), {}) {}

    // MEM_BEGIN/MEM_DATA for one section; false when the ROM refuses.
    bool load(std::uint32_t address, const std::uint8_t* bytes, std::uint32_t size) {
        Bytes begin;
        put32(begin, size);
        put32(begin, 1);
        put32(begin, size);
        put32(begin, address);
        if (!request(vchip::op::kMemBegin, begin))
            return false;
        Bytes data;
        put32(data, size);
        put32(data, 0);
        put32(data, 0);
        put32(data, 0);
        std::uint8_t checksum = 0xEF;
        for (std::uint32_t i = 0; i < size; ++i) {
            data.push_back(bytes[i]);
            checksum ^= bytes[i];
        }
        return request(vchip::op::kMemData, data, checksum);
    }

    // MEM_END(0, entry), then the program runs.
    void start(std::uint32_t entry, vchip::ProgramSettings settings = {}) {
        Bytes end;
        put32(end, 0);
        put32(end, entry);
        const vchip::LoaderResponse response = loader_.handle(packet(vchip::op::kMemEnd, end, 0));
        QVERIFY(response.entry.has_value());
        program_ = std::make_unique<vchip::Esp8266Program>(
            profile_, *memory_, flash, loader_.registers(), link, settings, *response.entry);
    }

    void upload_and_start(vchip::ProgramSettings settings = {}) {
        QVERIFY(load(echo_flash::program_text_start, echo_flash::text, sizeof echo_flash::text));
        QVERIFY(load(echo_flash::program_data_start, echo_flash::data, echo_flash::data_size));
        start(echo_flash::program_entry, settings);
    }

    // Sends `bytes` and runs until `count` bytes have come back or the
    // chip stops; returns them.
    Bytes exchange(const Bytes& bytes, std::size_t count) {
        link.to_chip.insert(link.to_chip.end(), bytes.begin(), bytes.end());
        for (int slice = 0; slice < kMaxSlices && link.from_chip.size() < count; ++slice) {
            if (program_->run_slice() != vchip::ProgramRunner::Outcome::kRunning)
                break;
        }
        Bytes answer = link.from_chip;
        link.from_chip.clear();
        return answer;
    }

    // Runs a while longer with nothing sent.
    vchip::ProgramRunner::Outcome settle() {
        auto outcome = vchip::ProgramRunner::Outcome::kRunning;
        for (int slice = 0; slice < 20 && outcome == vchip::ProgramRunner::Outcome::kRunning;
             ++slice)
            outcome = program_->run_slice();
        return outcome;
    }

    vchip::ProgramRunner& program() { return *program_; }

  private:
    Bytes packet(std::uint8_t opcode, const Bytes& data, std::uint32_t checksum) {
        Bytes out = {0x00, opcode, static_cast<std::uint8_t>(data.size()),
                     static_cast<std::uint8_t>(data.size() >> 8)};
        put32(out, checksum);
        out.insert(out.end(), data.begin(), data.end());
        return out;
    }
    bool request(std::uint8_t opcode, const Bytes& data, std::uint32_t checksum = 0) {
        const vchip::LoaderResponse response = loader_.handle(packet(opcode, data, checksum));
        // Two status bytes at the end: 0, 0 for success.
        return response.frames.size() == 1 && response.frames[0].size() >= 2 &&
               response.frames[0][response.frames[0].size() - 2] == 0;
    }

    vchip::ChipProfile profile_;

  public:
    vchip::FlashMemory flash;
    MemoryLink link;

  private:
    std::unique_ptr<vchip::GuestMemory> memory_;
    vchip::RomLoader loader_;
    std::unique_ptr<vchip::Esp8266Program> program_;
};

Bytes at_address(char letter, std::uint32_t address) {
    return {static_cast<std::uint8_t>(letter), static_cast<std::uint8_t>(address >> 16),
            static_cast<std::uint8_t>(address >> 8), static_cast<std::uint8_t>(address)};
}

Bytes command(char letter, std::uint32_t address, std::uint8_t length) {
    Bytes bytes = at_address(letter, address);
    bytes.push_back(length);
    return bytes;
}

Bytes concat(Bytes first, const Bytes& second) {
    first.insert(first.end(), second.begin(), second.end());
    return first;
}

}  // namespace

class TestEsp8266Program : public QObject {
    Q_OBJECT

  private slots:
    void greets_and_echoes() {
        Esp8266 chip;
        chip.upload_and_start();
        QCOMPARE(chip.exchange({}, 3), text("RDY"));
        QCOMPARE(chip.exchange(text("hello, chip"), 11), text("hello, chip"));
        QCOMPARE(chip.program().halt_reason(), std::string());
    }

    void reads_the_flash_id() {
        Esp8266 chip;
        chip.upload_and_start();
        chip.exchange({}, 3);
        // Winbond, SPI NOR, 4 MiB.
        QCOMPARE(chip.exchange(text("I"), 4), (Bytes{'i', 0xEF, 0x40, 0x16}));
    }

    // Erase a sector that holds old data, program a run across a page
    // boundary in two commands, read it back both ways; with flash timing
    // modelled the program must wait for each erase and program.
    void erases_programs_and_reads_a_sector_data() {
        QTest::addColumn<bool>("model_timing");
        QTest::newRow("instant flash") << false;
        QTest::newRow("flash timing modelled") << true;
    }
    void erases_programs_and_reads_a_sector() {
        QFETCH(bool, model_timing);
        Esp8266 chip;
        const Bytes old(0x1000 + 2, 0x00);
        chip.flash.program(0x2FFF, old.data(), old.size());
        vchip::ProgramSettings settings;
        settings.model_timing = model_timing;
        chip.upload_and_start(settings);
        chip.exchange({}, 3);

        QCOMPARE(chip.exchange(at_address('E', 0x3000), 1), text("e"));
        QCOMPARE(chip.flash.read(0x3000, 0x1000), Bytes(0x1000, 0xFF));
        QCOMPARE(chip.flash.read(0x2FFF, 1), Bytes{0x00});
        QCOMPARE(chip.flash.read(0x4000, 1), Bytes{0x00});

        Bytes data;
        for (int i = 0; i < 100; ++i)
            data.push_back(static_cast<std::uint8_t>(i * 7 + 3));
        const Bytes first(data.begin(), data.begin() + 50);
        const Bytes second(data.begin() + 50, data.end());
        QCOMPARE(chip.exchange(concat(command('W', 0x30E0, 50), first), 1), text("w"));
        QCOMPARE(chip.exchange(concat(command('W', 0x30E0 + 50, 50), second), 1), text("w"));
        QCOMPARE(chip.flash.read(0x30E0, 100), data);
        QCOMPARE(chip.flash.read(0x30E0 + 100, 1), Bytes{0xFF});

        const Bytes user_read = chip.exchange(command('R', 0x30E0, 64), 65);
        QCOMPARE(user_read, concat(text("r"), Bytes(data.begin(), data.begin() + 64)));
        const Bytes builtin_read = chip.exchange(command('Q', 0x30E0 + 64, 36), 37);
        QCOMPARE(builtin_read, concat(text("q"), Bytes(data.begin() + 64, data.end())));
        QCOMPARE(chip.program().first_programmed(), std::optional<std::uint32_t>(0x30E0));
    }

    // The line rate follows the divider the program writes: the UART clock
    // (52 MHz) over the divider, with no fraction.
    void uart_divider_sets_the_line_rate_data() {
        QTest::addColumn<std::uint32_t>("divider");
        QTest::addColumn<std::uint32_t>("baud");
        QTest::newRow("115200") << 451u << 115299u;
        QTest::newRow("460800") << 113u << 460177u;
        QTest::newRow("921600") << 56u << 928571u;
    }
    void uart_divider_sets_the_line_rate() {
        QFETCH(std::uint32_t, divider);
        QFETCH(std::uint32_t, baud);
        Esp8266 chip;
        chip.upload_and_start();
        chip.exchange({}, 3);
        const Bytes request = {
            'B', static_cast<std::uint8_t>(divider >> 24), static_cast<std::uint8_t>(divider >> 16),
            static_cast<std::uint8_t>(divider >> 8), static_cast<std::uint8_t>(divider)};
        QCOMPARE(chip.exchange(request, 1), text("b"));
        QCOMPARE(chip.exchange(text("x"), 1), text("x"));
        QCOMPARE(chip.link.baud, baud);
    }

    // The watchdog, armed when the program starts, resets the chip after
    // its time (10 ms here) unless fed or turned off. Times are chip time
    // (cycles), so the outcome does not depend on the host's speed.
    void hardware_watchdog_data() {
        QTest::addColumn<Bytes>("request");
        QTest::addColumn<Bytes>("answer");
        QTest::addColumn<bool>("bites");
        QTest::newRow("spinning 30 ms unfed") << Bytes{'N', 30} << Bytes{} << true;
        QTest::newRow("spinning 5 ms unfed") << Bytes{'N', 5} << text("n") << false;
        QTest::newRow("spinning 30 ms fed") << Bytes{'F', 30} << text("f") << false;
        QTest::newRow("turned off, spinning 30 ms") << Bytes{'D', 'N', 30} << text("dn") << false;
    }
    void hardware_watchdog() {
        QFETCH(Bytes, request);
        QFETCH(Bytes, answer);
        QFETCH(bool, bites);
        Esp8266 chip;
        vchip::ProgramSettings settings;
        settings.watchdog_timeout = std::chrono::milliseconds(10);
        chip.upload_and_start(settings);
        chip.exchange({}, 3);
        QCOMPARE(chip.exchange(request, answer.size()), answer);
        if (bites) {
            QCOMPARE(chip.settle(), vchip::ProgramRunner::Outcome::kHalted);
            QCOMPARE(chip.program().halt_reason(), std::string("hardware watchdog reset"));
            QCOMPARE(chip.exchange(text("x"), 1), Bytes{});
        } else {
            QCOMPARE(chip.exchange(text("x"), 1), text("x"));
            QCOMPARE(chip.program().halt_reason(), std::string());
        }
    }

    // Code the model cannot run (and the ROM's reset) halts the chip with
    // the reason, rather than the simulator.
    void unrunnable_entry_halts_data() {
        QTest::addColumn<std::uint32_t>("entry");
        QTest::addColumn<QString>("reason");
        QTest::newRow("ROM routine")
            << 0x40001000u << "call into the ROM at 0x40001000, which is not modelled";
        QTest::newRow("software_reset") << 0x4000264Cu << "software reset";
        QTest::newRow("back to the ROM's main")
            << 0x400010A8u << "returned into the ROM, which boots from flash (not modelled)";
        QTest::newRow("flash-mapped code")
            << 0x40200000u << "no code at this address at pc 0x40200000";
        QTest::newRow("data RAM") << 0x3FFE8000u << "no code at this address at pc 0x3FFE8000";
        QTest::newRow("empty instruction RAM")
            << 0x40100000u << "illegal instruction at pc 0x40100000";
    }
    void unrunnable_entry_halts() {
        QFETCH(std::uint32_t, entry);
        QFETCH(QString, reason);
        Esp8266 chip;
        chip.start(entry);
        QCOMPARE(chip.settle(), vchip::ProgramRunner::Outcome::kHalted);
        QCOMPARE(QString::fromStdString(chip.program().halt_reason()), reason);
    }
};

QTEST_GUILESS_MAIN(TestEsp8266Program)
#include "test_esp8266_program.moc"
