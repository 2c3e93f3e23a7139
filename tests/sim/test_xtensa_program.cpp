// The simulated ESP32, ESP32-S2 and ESP32-S3 running an uploaded program: a
// small C program (tests/sim/xtensa/esp32_family.c, built with the lx106
// toolchain once per chip) goes in through the ROM loader's
// MEM_BEGIN/MEM_DATA/MEM_END, takes the ROM's windowed call with ENTRY, and
// then echoes, drives the flash with SPI user commands, changes its UART
// divider and meets the watchdogs.

#include <QTest>

#include <cstring>
#include <memory>
#include <thread>

#include "sim/chip_profile.h"
#include "sim/flash_memory.h"
#include "sim/rom_loader.h"
#include "sim/xtensa_program.h"
#include "xtensa_esp32_program.h"
#include "xtensa_esp32s2_program.h"
#include "xtensa_esp32s3_program.h"

using vchip::Bytes;
using Outcome = vchip::ProgramRunner::Outcome;

namespace {

constexpr std::size_t kFlashSize = 4 << 20;
constexpr int kMaxSlices = 400;
constexpr std::uint32_t kHostBaud = 115200;

void put32(Bytes& out, std::uint32_t value) {
    for (int i = 0; i < 4; ++i)
        out.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
}

std::uint32_t get32(const Bytes& bytes, std::size_t at) {
    return bytes[at] | bytes[at + 1] << 8 | bytes[at + 2] << 16 |
           static_cast<std::uint32_t>(bytes[at + 3]) << 24;
}

Bytes text(const char* characters) {
    return Bytes(characters, characters + std::strlen(characters));
}

Bytes concat(Bytes first, const Bytes& second) {
    first.insert(first.end(), second.begin(), second.end());
    return first;
}

Bytes command(char letter, std::uint32_t address, std::uint8_t length) {
    return {static_cast<std::uint8_t>(letter), static_cast<std::uint8_t>(address >> 16),
            static_cast<std::uint8_t>(address >> 8), static_cast<std::uint8_t>(address), length};
}

struct ProgramImage {
    const std::uint8_t* text;
    std::uint32_t text_size;
    const std::uint8_t* data;
    std::uint32_t data_size;
    std::uint32_t text_start;
    std::uint32_t data_start;
    std::uint32_t entry;
};

#define PROGRAM_IMAGE(name)                                                                   \
    ProgramImage {                                                                            \
        name::text, sizeof name::text, name::data, name::data_size, name::program_text_start, \
            name::program_data_start, name::program_entry                                     \
    }

ProgramImage image_for(const std::string& chip) {
    if (chip == "esp32")
        return PROGRAM_IMAGE(esp32_program);
    if (chip == "esp32s2")
        return PROGRAM_IMAGE(esp32s2_program);
    return PROGRAM_IMAGE(esp32s3_program);
}

// The host side of the line, in memory: bytes cross only while both ends
// agree on the rate (else they arrive garbled).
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
    std::uint32_t host_baud() override { return host; }
    bool pause(std::chrono::microseconds duration) override {
        std::this_thread::sleep_for(duration);
        return true;
    }

    Bytes to_chip;
    Bytes from_chip;
    std::uint32_t baud = 0;
    std::uint32_t host = kHostBaud;
};

// The chip from reset: ROM loader, RAM, flash, and the program once started.
class Chip {
  public:
    explicit Chip(const std::string& name, vchip::LoaderSettings loader_settings = {},
                  std::uint32_t crystal_mhz = 0)
        : profile_(make_profile(name, crystal_mhz)),
          flash(kFlashSize, ""),
          memory_(vchip::XtensaProgram::make_memory(*profile_.xtensa)),
          loader_(profile_, flash, memory_.get(), loader_settings) {
        loader_.set_line_rate(kHostBaud);
    }

    // MEM_BEGIN/MEM_DATA for one block: the loader's answers (none when it
    // has gone silent).
    std::vector<Bytes> load(std::uint32_t address, const std::uint8_t* bytes, std::uint32_t size) {
        Bytes begin;
        put32(begin, size);
        put32(begin, 1);
        put32(begin, size);
        put32(begin, address);
        if (!succeeded(request(vchip::op::kMemBegin, begin)))
            return {};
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
        return request(vchip::op::kMemData, data, checksum).frames;
    }

    void upload_and_start(vchip::ProgramSettings settings = {}) {
        const ProgramImage image = image_for(profile_.name);
        QVERIFY(succeeded(load(image.text_start, image.text, image.text_size)));
        QVERIFY(succeeded(load(image.data_start, image.data, image.data_size)));
        start_at(image.entry, settings);
    }

    // MEM_END(0, entry), then the program runs.
    void start_at(std::uint32_t entry, vchip::ProgramSettings settings = {}) {
        Bytes end;
        put32(end, 0);
        put32(end, entry);
        const vchip::LoaderResponse response = request(vchip::op::kMemEnd, end);
        QVERIFY(response.entry.has_value());
        settings.uart_baud = kHostBaud;
        program_ = std::make_unique<vchip::XtensaProgram>(
            profile_, *memory_, flash, loader_.registers(), link, settings, *response.entry);
    }

    // Sends `bytes` and runs until `count` bytes have come back or the
    // chip stops; returns them.
    Bytes exchange(const Bytes& bytes, std::size_t count) {
        link.to_chip.insert(link.to_chip.end(), bytes.begin(), bytes.end());
        for (int slice = 0; slice < kMaxSlices && link.from_chip.size() < count; ++slice) {
            if (program_->run_slice() != Outcome::kRunning)
                break;
        }
        Bytes answer = link.from_chip;
        link.from_chip.clear();
        return answer;
    }

    // Runs with nothing sent until the chip stops or `wait` has passed.
    Outcome run_for(std::chrono::milliseconds wait) {
        const auto until = std::chrono::steady_clock::now() + wait;
        auto outcome = Outcome::kRunning;
        while (outcome == Outcome::kRunning && std::chrono::steady_clock::now() < until)
            outcome = program_->run_slice();
        return outcome;
    }

    static bool succeeded(const std::vector<Bytes>& frames) {
        // Status bytes 0, 0 ... at the end for success.
        return frames.size() == 1 && frames[0].size() >= 4 && frames[0][frames[0].size() - 4] == 0;
    }

    const vchip::ChipProfile& profile() const { return profile_; }
    vchip::ProgramRunner& program() { return *program_; }

  private:
    static vchip::ChipProfile make_profile(const std::string& name, std::uint32_t crystal_mhz) {
        vchip::ChipProfile profile = *vchip::chip_profile(name);
        if (crystal_mhz != 0)
            vchip::set_crystal(profile, crystal_mhz);
        return profile;
    }
    static bool succeeded(const vchip::LoaderResponse& response) {
        return succeeded(response.frames);
    }
    vchip::LoaderResponse request(std::uint8_t opcode, const Bytes& data,
                                  std::uint32_t checksum = 0) {
        Bytes out = {0x00, opcode, static_cast<std::uint8_t>(data.size()),
                     static_cast<std::uint8_t>(data.size() >> 8)};
        put32(out, checksum);
        out.insert(out.end(), data.begin(), data.end());
        return loader_.handle(out);
    }

    vchip::ChipProfile profile_;

  public:
    vchip::FlashMemory flash;
    MemoryLink link;

  private:
    std::unique_ptr<vchip::GuestMemory> memory_;
    vchip::RomLoader loader_;
    std::unique_ptr<vchip::XtensaProgram> program_;
};

// Greets with "RDY", the stack pointer after ENTRY and the return address.
constexpr std::size_t kGreeting = 11;

void add_chip_rows() {
    QTest::addColumn<QString>("chip");
    for (const char* name : {"esp32", "esp32s2", "esp32s3"})
        QTest::newRow(name) << QString(name);
}

}  // namespace

class TestXtensaProgram : public QObject {
    Q_OBJECT

  private slots:
    // The ROM's CALLX8 reaches the entry's ENTRY a1, 32: the stack pointer
    // moves down by the frame, a0 is the return address with the call's
    // increment (2) in its top bits. Then the UART echoes at the divider
    // the ROM's autobaud left for the host's rate.
    void enters_through_entry_and_echoes_data() { add_chip_rows(); }
    void enters_through_entry_and_echoes() {
        QFETCH(QString, chip);
        Chip board(chip.toStdString());
        board.upload_and_start();
        const Bytes greeting = board.exchange({}, kGreeting);
        QCOMPARE(greeting.size(), kGreeting);
        QCOMPARE(Bytes(greeting.begin(), greeting.begin() + 3), text("RDY"));
        QCOMPARE(get32(greeting, 3), board.profile().xtensa->entry_stack - 32);
        QCOMPARE(get32(greeting, 7) >> 30, 2u);
        QCOMPARE(board.exchange(text("hello, chip"), 11), text("hello, chip"));
        QCOMPARE(board.program().halt_reason(), std::string());
    }

    // Over USB-OTG the ROM's interrupt-driven USB stack carries the line:
    // a program of its own hears nothing there and says nothing.
    void usb_otg_does_not_reach_the_program_data() {
        QTest::addColumn<QString>("chip");
        QTest::newRow("esp32s2") << "esp32s2";
        QTest::newRow("esp32s3") << "esp32s3";
    }
    void usb_otg_does_not_reach_the_program() {
        QFETCH(QString, chip);
        vchip::LoaderSettings loader_settings;
        loader_settings.console = vchip::Console::kUsbOtg;
        Chip board(chip.toStdString(), loader_settings);
        vchip::ProgramSettings settings;
        settings.usb_otg = true;
        board.upload_and_start(settings);
        board.link.to_chip = text("ping");
        QCOMPARE(board.run_for(std::chrono::milliseconds(200)), Outcome::kRunning);
        QCOMPARE(board.link.from_chip, Bytes{});
        QVERIFY(board.link.to_chip.empty());  // taken from the line, and lost
    }

    // The divider the ROM left is the UART clock over the host's rate; a
    // new one worked out from it (as a flasher does: old × old rate / new
    // rate, in sixteenths) is heard at the new rate. One computed from an
    // assumed clock instead is off on the S3, whose UART divides its
    // 40 MHz source by two first, and on a 26 MHz ESP32.
    void uart_divider_data() {
        QTest::addColumn<QString>("chip");
        QTest::addColumn<std::uint32_t>("crystal");
        QTest::addColumn<std::uint32_t>("rom_divider");
        QTest::addColumn<bool>("relative");
        QTest::addColumn<bool>("heard");
        QTest::newRow("esp32 from the ROM's divider") << "esp32" << 0u << 347u << true << true;
        QTest::newRow("esp32 26 MHz from the ROM's divider")
            << "esp32" << 26u << 226u << true << true;
        QTest::newRow("esp32 26 MHz assuming 40 MHz") << "esp32" << 26u << 226u << false << false;
        QTest::newRow("esp32s2 from the ROM's divider") << "esp32s2" << 0u << 347u << true << true;
        QTest::newRow("esp32s3 from the ROM's divider") << "esp32s3" << 0u << 174u << true << true;
        QTest::newRow("esp32s3 assuming 40 MHz") << "esp32s3" << 0u << 174u << false << false;
    }
    void uart_divider() {
        QFETCH(QString, chip);
        QFETCH(std::uint32_t, crystal);
        QFETCH(std::uint32_t, rom_divider);
        QFETCH(bool, relative);
        QFETCH(bool, heard);
        constexpr std::uint32_t kNewBaud = 460800;
        Chip board(chip.toStdString(), {}, crystal);
        board.upload_and_start();
        board.exchange({}, kGreeting);
        const Bytes answer = board.exchange(text("K"), 5);
        QCOMPARE(answer.size(), std::size_t{5});
        const std::uint32_t divider = get32(answer, 1);
        QCOMPARE(divider, rom_divider);

        const std::uint64_t sixteenths = relative
                                             ? std::uint64_t{divider} * 16 * kHostBaud / kNewBaud
                                             : std::uint64_t{40'000'000} * 16 / kNewBaud;
        const std::uint32_t value =
            static_cast<std::uint32_t>(sixteenths >> 4 | (sixteenths & 0xF) << 20);
        const Bytes request = {
            'B', static_cast<std::uint8_t>(value >> 24), static_cast<std::uint8_t>(value >> 16),
            static_cast<std::uint8_t>(value >> 8), static_cast<std::uint8_t>(value)};
        QCOMPARE(board.exchange(request, 1), text("b"));
        board.link.host = kNewBaud;
        const Bytes echo = board.exchange(text("x"), 1);
        QCOMPARE(echo == text("x"), heard);
        QCOMPARE(vchip::line_rates_agree(board.link.baud, kNewBaud), heard);
    }

    // Erase a sector holding old data, program a run inside one page,
    // read it back and the id, all with user commands (the ESP32's old SPI
    // layout with W0 at +0x80 and its address at the top of ADDR; the
    // S2/S3 SPI_MEM layout).
    void flash_user_commands_data() {
        QTest::addColumn<QString>("chip");
        QTest::addColumn<bool>("model_timing");
        for (const char* name : {"esp32", "esp32s2", "esp32s3"})
            QTest::addRow("%s", name) << QString(name) << false;
        QTest::newRow("esp32s3 flash timing modelled") << "esp32s3" << true;
    }
    void flash_user_commands() {
        QFETCH(QString, chip);
        QFETCH(bool, model_timing);
        Chip board(chip.toStdString());
        const Bytes old(0x1000 + 2, 0x00);
        board.flash.program(0x2FFF, old.data(), old.size());
        vchip::ProgramSettings settings;
        settings.model_timing = model_timing;
        board.upload_and_start(settings);
        board.exchange({}, kGreeting);

        QCOMPARE(board.exchange(Bytes{'E', 0x00, 0x30, 0x00}, 1), text("e"));
        QCOMPARE(board.flash.read(0x3000, 0x1000), Bytes(0x1000, 0xFF));
        QCOMPARE(board.flash.read(0x2FFF, 1), Bytes{0x00});
        QCOMPARE(board.flash.read(0x4000, 1), Bytes{0x00});

        Bytes data;
        for (int i = 0; i < 40; ++i)
            data.push_back(static_cast<std::uint8_t>(i * 7 + 3));
        QCOMPARE(board.exchange(concat(command('W', 0x30C0, 40), data), 1), text("w"));
        QCOMPARE(board.flash.read(0x30C0, 40), data);
        QCOMPARE(board.flash.read(0x30C0 + 40, 1), Bytes{0xFF});
        QCOMPARE(board.exchange(command('R', 0x30C0, 40), 41), concat(text("r"), data));
        // Winbond, SPI NOR, 4 MiB.
        QCOMPARE(board.exchange(text("I"), 4), (Bytes{'i', 0xEF, 0x40, 0x16}));
        QCOMPARE(board.program().first_programmed(), std::optional<std::uint32_t>(0x30C0));
        QCOMPARE(board.program().halt_reason(), std::string());
    }

    // MEM_DATA into the RAM the ROM loader keeps for its own buffers and
    // stack silences it (no answer, not even an error); the same block in
    // the RAM a flasher may use is taken.
    void upload_into_rom_ram_data() {
        QTest::addColumn<QString>("chip");
        QTest::addColumn<std::uint32_t>("address");
        QTest::addColumn<bool>("answered");
        QTest::newRow("esp32 free data RAM") << "esp32" << 0x3FFDFF00u << true;
        QTest::newRow("esp32 ROM data") << "esp32" << 0x3FFE0400u << false;
        QTest::newRow("esp32 ROM data below SRAM2's free part") << "esp32" << 0x3FFAFF00u << false;
        QTest::newRow("esp32s2 free RAM") << "esp32s2" << 0x3FFEAA00u << true;
        QTest::newRow("esp32s2 running into ROM buffers") << "esp32s2" << 0x3FFEAA80u << false;
        QTest::newRow("esp32s2 same RAM on the instruction bus")
            << "esp32s2" << 0x4005AB00u << false;
        QTest::newRow("esp32s3 free RAM") << "esp32s3" << 0x3FCD7D00u << true;
        QTest::newRow("esp32s3 ROM stack") << "esp32s3" << 0x3FCEA000u << false;
        QTest::newRow("esp32s3 SRAM0") << "esp32s3" << 0x40370000u << false;
    }
    void upload_into_rom_ram() {
        QFETCH(QString, chip);
        QFETCH(std::uint32_t, address);
        QFETCH(bool, answered);
        Chip board(chip.toStdString());
        const Bytes block(0x100, 0x55);
        const std::vector<Bytes> frames = board.load(address, block.data(), 0x100);
        QCOMPARE(Chip::succeeded(frames), answered);
        QCOMPARE(frames.empty(), !answered);
    }

    // Watchdogs: the RTC watchdog the program arms with a short stage-0
    // reset resets the chip (how a flasher resets it); a main-timer
    // watchdog left unfed does too. Over the S3's USB-Serial/JTAG the ROM
    // leaves the RTC and super watchdogs running: a program that does not
    // quiet them is reset, one that does runs on.
    void watchdogs_data() {
        QTest::addColumn<QString>("chip");
        QTest::addColumn<bool>("usb");
        QTest::addColumn<Bytes>("request");
        QTest::addColumn<QString>("reset");
        QTest::newRow("esp32 RTC watchdog reset")
            << "esp32" << false << text("T") << "RTC watchdog reset";
        QTest::newRow("esp32s2 RTC watchdog reset")
            << "esp32s2" << false << text("T") << "RTC watchdog reset";
        QTest::newRow("esp32s3 RTC watchdog reset")
            << "esp32s3" << false << text("T") << "RTC watchdog reset";
        QTest::newRow("esp32 main-timer watchdog unfed")
            << "esp32" << false << text("M") << "main-timer watchdog reset";
        QTest::newRow("esp32s3 over USB, not quieted")
            << "esp32s3" << true << text("x") << "watchdog reset";
        QTest::newRow("esp32s3 over USB, quieted") << "esp32s3" << true << text("D") << "";
        QTest::newRow("esp32 over UART, left alone") << "esp32" << false << text("x") << "";
    }
    void watchdogs() {
        QFETCH(QString, chip);
        QFETCH(bool, usb);
        QFETCH(Bytes, request);
        QFETCH(QString, reset);
        constexpr std::chrono::milliseconds kTimeout{150};
        vchip::LoaderSettings loader_settings;
        loader_settings.console = usb ? vchip::Console::kUsbSerialJtag : vchip::Console::kUart;
        loader_settings.watchdog_timeout = kTimeout;
        Chip board(chip.toStdString(), loader_settings);
        vchip::ProgramSettings settings;
        settings.usb_serial_jtag = usb;
        settings.watchdog_timeout = kTimeout;
        board.upload_and_start(settings);
        QCOMPARE(board.exchange({}, kGreeting).size(), kGreeting);
        QCOMPARE(board.exchange(request, 1).size(), std::size_t{1});
        const Outcome outcome = board.run_for(kTimeout * 4);
        if (reset.isEmpty()) {
            QCOMPARE(outcome, Outcome::kRunning);
            QCOMPARE(board.exchange(text("y"), 1), text("y"));
            QCOMPARE(board.program().halt_reason(), std::string());
        } else {
            QCOMPARE(outcome, Outcome::kHalted);
            QVERIFY2(QString::fromStdString(board.program().halt_reason()).endsWith(reset),
                     board.program().halt_reason().c_str());
        }
    }

    // What the model cannot run halts the chip with the reason.
    void unrunnable_entry_halts_data() {
        QTest::addColumn<QString>("chip");
        QTest::addColumn<std::uint32_t>("entry");
        QTest::addColumn<QString>("reason");
        QTest::newRow("esp32 ROM routine")
            << "esp32" << 0x40008534u << "call into the ROM at 0x40008534, which is not modelled";
        QTest::newRow("esp32 data RAM")
            << "esp32" << 0x3FFB0000u << "no code at this address at pc 0x3FFB0000";
        QTest::newRow("esp32s3 data bus view of code")
            << "esp32s3" << 0x3FC88000u << "no code at this address at pc 0x3FC88000";
    }
    void unrunnable_entry_halts() {
        QFETCH(QString, chip);
        QFETCH(std::uint32_t, entry);
        QFETCH(QString, reason);
        Chip board(chip.toStdString());
        board.start_at(entry);
        QCOMPARE(board.run_for(std::chrono::milliseconds(500)), Outcome::kHalted);
        QCOMPARE(QString::fromStdString(board.program().halt_reason()), reason);
    }
};

QTEST_GUILESS_MAIN(TestXtensaProgram)
#include "test_xtensa_program.moc"
