#include "sim/virtual_chip.h"

#include <poll.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <thread>

#include "sim/chip_profile.h"
#include "sim/client_watch.h"
#include "sim/device_node.h"
#include "sim/esp8266_program.h"
#include "sim/firmware_boot.h"
#include "sim/flash_memory.h"
#include "sim/flash_timing.h"
#include "sim/guest_memory.h"
#include "sim/program_runner.h"
#include "sim/pseudo_terminal.h"
#include "sim/riscv_program.h"
#include "sim/rom_loader.h"
#include "sim/slip.h"
#include "sim/xtensa_program.h"

namespace vchip {

namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

constexpr std::uint32_t kResetBaud = 115200;
// Just under the 3 s most clients allow a flash command.
constexpr milliseconds kSlowReplyDelay{2500};
constexpr milliseconds kIdlePoll{10};
// Between the two bursts of a crash report.
constexpr milliseconds kCrashReportPause{300};

// A data packet's byte far enough in to be data, not its header.
constexpr std::size_t kCorruptedByte = 8 + 16 + 1;

bool is_flash_command(std::uint8_t opcode) {
    switch (opcode) {
        case op::kFlashBegin:
        case op::kFlashData:
        case op::kFlashEnd:
        case op::kFlashDeflBegin:
        case op::kFlashDeflData:
        case op::kFlashDeflEnd:
        case op::kSpiFlashMd5:
            return true;
        default:
            return false;
    }
}

Console checked_console(Console console, const ChipProfile& chip) {
    if (!chip.has_console(console))
        throw std::runtime_error(chip.display_name + " has no " + console_name(console) +
                                 " console");
    return console;
}

UsbIds usb_ids(Console console, const std::string& serial) {
    switch (console) {
        case Console::kUsbSerialJtag:
            return {"303a", "1001", serial};
        case Console::kUsbOtg:
            return {"303a", "0002", serial};
        case Console::kUart:
            break;
    }
    return {"10c4", "ea60", serial};  // a CP210x USB-UART bridge
}

bool is_data_command(std::uint8_t opcode) {
    return opcode == op::kFlashData || opcode == op::kFlashDeflData;
}

std::uint8_t opcode_of(const Bytes& packet) {
    return packet.size() >= 8 && packet[0] == 0x00 ? packet[1] : 0;
}

}  // namespace

struct VirtualChip::Impl {
    explicit Impl(Options opts)
        : options(std::move(opts)),
          chip(load_profile(options.chip, options.crystal_mhz, options.security)),
          fault(options.fault),
          console(checked_console(options.console, chip)),
          flash(checked_size(options.flash_size), options.flash_file),
          node(options.usb_sysfs, usb_ids(console, options.usb_serial)) {
        if (!options.usb_sysfs.empty() && options.link.empty())
            throw std::runtime_error("a sysfs entry needs a link to name the device");
        node.publish(path, options.link);
        if (!options.trace_file.empty()) {
            trace = std::fopen(options.trace_file.c_str(), "w");
            if (!trace)
                throw std::runtime_error("cannot write trace file " + options.trace_file);
        }
        started_at = Clock::now();
    }

    ~Impl() {
        if (trace)
            std::fclose(trace);
    }

    static ChipProfile load_profile(const std::string& name, std::uint32_t crystal_mhz,
                                    const SecurityState& security) {
        auto profile = chip_profile(name);
        if (!profile) {
            std::string known;
            for (const auto& chip_name : chip_names())
                known += (known.empty() ? "" : ", ") + chip_name;
            throw std::runtime_error("unknown chip '" + name + "' (expected one of " + known + ")");
        }
        if (crystal_mhz != 0 && !set_crystal(*profile, crystal_mhz)) {
            throw std::runtime_error("the " + profile->display_name + " is not made with a " +
                                     std::to_string(crystal_mhz) + " MHz crystal");
        }
        burn_security_fuses(*profile, security);
        return *profile;
    }

    static std::size_t checked_size(std::size_t size) {
        const bool power_of_two = size != 0 && (size & (size - 1)) == 0;
        if (!power_of_two || size < (256u << 10) || size > (128u << 20)) {
            throw std::runtime_error("flash size must be a power of two from 256KB to 128MB");
        }
        return size;
    }

    void serve();
    // A client opened the port: a reset, or the firmware's client back
    // after a re-enumeration.
    void client_opened();
    void follow_clients();  // the opens and closes the watch saw
    void boot_from_flash();
    void start_session();
    void end_session();
    void discard_input();
    void receive();
    void process(const Bytes& packet);
    // `paced`: wait the line time first (with baud_model).
    void send_raw(const Bytes& bytes, bool paced = true);
    void send_paced_by_clock(const Bytes& bytes);
    void send_frame(const Bytes& packet);
    // The host's side of the line runs at another rate than the UART: what
    // crosses it arrives as other bytes.
    bool line_garbled() const;
    void send_noise_frame();
    void vanish();
    // corrupt-block: changes one data byte of the chosen block as it
    // crosses, before `decoder` takes `byte`.
    void corrupt_in_transit(std::uint8_t& byte);
    bool come_back();                         // false when stopping
    bool watchdog_bites();                    // resets the chip when a watchdog runs out
    bool work_for(Clock::duration duration);  // false when stopping or reset meanwhile
    bool pause(Clock::duration duration);     // false when stopping
    void start_program(std::uint32_t entry);
    void run_program();
    bool program_receive(Bytes& into, std::chrono::microseconds wait);
    void log(const char* what, const Bytes* packet = nullptr);
    LinkStats::AtRate& rate_stats();  // under stats_mutex
    void count_to_chip(std::size_t bytes);
    void count_from_chip(std::size_t bytes);
    void count_work(std::uint8_t opcode, std::chrono::microseconds work);

    Options options;
    ChipProfile chip;
    Fault fault;
    Console console;
    FlashMemory flash;
    std::unique_ptr<PseudoTerminal> pty = std::make_unique<PseudoTerminal>();
    mutable std::mutex path_mutex;
    std::string path = pty->path();
    // Before any client can know the path.
    std::unique_ptr<ClientWatch> watch = std::make_unique<ClientWatch>(path);
    DeviceNode node;
    std::FILE* trace = nullptr;
    Clock::time_point started_at;

    std::thread thread;
    std::mutex stop_mutex;
    std::condition_variable stop_signal;
    bool stopping = false;
    std::atomic<bool> gone{false};
    std::atomic<int> watchdog_resets{0};
    std::atomic<bool> firmware_reset_requested{false};
    // What the firmware printed while its USB device was away.
    std::string firmware_output;
    bool dropped = false;    // drop-after strikes once
    bool corrupted = false;  // so does corrupt-block
    mutable std::mutex stats_mutex;
    LinkStats stats;

    // Per session (one reset into download mode).
    bool connected = false;
    std::unique_ptr<RomLoader> loader;
    SlipDecoder decoder;
    std::uint32_t baud = kResetBaud;
    bool in_loader = true;
    bool synced = false;
    std::uint64_t frames_sent = 0;
    std::uint64_t data_blocks = 0;  // across sessions, for drop-after

    // The uploaded program, while one runs.
    struct Link : ProgramLink {
        explicit Link(Impl& impl) : impl(impl) {}
        bool receive(Bytes& into, std::chrono::microseconds wait) override {
            return impl.program_receive(into, wait);
        }
        void send(const Bytes& bytes) override {
            impl.log("chip>host raw", &bytes);
            impl.send_paced_by_clock(bytes);
        }
        void set_baud(std::uint32_t rate) override {
            impl.baud = rate;
            impl.log("program changed the baud rate");
        }
        std::uint32_t host_baud() override { return impl.pty->baud(); }
        // The UART keeps shifting out what is already scheduled while the
        // program works: only the rest of the work is a wait of its own.
        bool pause(std::chrono::microseconds duration) override {
            const auto ahead = impl.line_free_at - Clock::now();
            if (ahead > Clock::duration::zero())
                duration -= std::min(duration,
                                     std::chrono::duration_cast<std::chrono::microseconds>(ahead));
            return duration.count() == 0 || impl.pause(duration);
        }
        Impl& impl;
    };
    Link link{*this};
    std::unique_ptr<GuestMemory> ram;
    std::unique_ptr<ProgramRunner> program;
    std::chrono::microseconds program_flash_counted{0};  // of its flash work, in the stats
    ClientWatch::Changes pending_changes;                // seen while the program ran
    Clock::time_point line_free_at{};                    // when the program's output has left
};

bool VirtualChip::Impl::pause(Clock::duration duration) {
    std::unique_lock lock(stop_mutex);
    return !stop_signal.wait_for(lock, duration, [this] { return stopping; });
}

void VirtualChip::Impl::log(const char* what, const Bytes* packet) {
    if (!trace)
        return;
    const double seconds = std::chrono::duration<double>(Clock::now() - started_at).count();
    std::fprintf(trace, "+%.6f %s", seconds, what);
    if (packet) {
        std::fputc(' ', trace);
        for (std::uint8_t byte : *packet)
            std::fprintf(trace, "%02x", byte);
    }
    std::fputc('\n', trace);
    std::fflush(trace);
}

LinkStats::AtRate& VirtualChip::Impl::rate_stats() {
    for (auto& rate : stats.rates) {
        if (rate.baud == baud)
            return rate;
    }
    stats.rates.push_back({baud, 0, 0});
    return stats.rates.back();
}

void VirtualChip::Impl::count_to_chip(std::size_t bytes) {
    std::lock_guard lock(stats_mutex);
    rate_stats().to_chip += bytes;
}

void VirtualChip::Impl::count_from_chip(std::size_t bytes) {
    std::lock_guard lock(stats_mutex);
    rate_stats().from_chip += bytes;
}

void VirtualChip::Impl::count_work(std::uint8_t opcode, std::chrono::microseconds work) {
    std::lock_guard lock(stats_mutex);
    (is_flash_command(opcode) ? stats.flash_busy : stats.other_busy) += work;
}

void VirtualChip::Impl::serve() {
    while (true) {
        {
            std::lock_guard lock(stop_mutex);
            if (stopping)
                break;
        }
        if (gone) {
            firmware_reset_requested = false;
            if (!come_back())
                break;
            continue;
        }
        if (program && firmware_reset_requested.exchange(false)) {
            boot_from_flash();
            continue;
        }
        if (program) {
            run_program();
            continue;
        }
        pollfd fds[2] = {{pty->fd(), POLLIN, 0}, {watch->fd(), POLLIN, 0}};
        const int ready = ::poll(fds, watch->valid() ? 2 : 1, static_cast<int>(kIdlePoll.count()));
        if (ready < 0 && errno != EINTR)
            break;
        if (ready < 0)
            continue;
        const bool no_client = fds[0].revents & POLLHUP;
        if (watch->valid()) {
            follow_clients();
        } else if (no_client && connected) {
            end_session();
        }
        if (!gone && firmware_reset_requested.exchange(false)) {
            // A client that opened before the button was pressed is the
            // one that sees the boot: its open, queued by then, comes first.
            if (watch->valid())
                follow_clients();
            if (!gone)
                boot_from_flash();
            continue;
        }
        if (gone)
            continue;  // a reset into the firmware took the device away
        if (!no_client && !connected)
            client_opened();
        if (fds[0].revents & POLLIN) {
            if (connected && loader) {
                receive();
            } else {
                discard_input();
            }
        }
        if (connected)
            watchdog_bites();
        // A hangup is reported at once for as long as no client is there:
        // wait here rather than spin.
        if (no_client && !pause(kIdlePoll))
            break;
    }
    if (connected && !gone)
        end_session();
}

void VirtualChip::Impl::follow_clients() {
    const auto changes = watch->read_changes();
    if (changes.closed_last && connected)
        end_session();
    if (changes.opened_first)
        client_opened();
}

void VirtualChip::Impl::client_opened() {
    const bool firmware_speaks_first = !firmware_output.empty() || options.boot_firmware;
    if (firmware_speaks_first) {
        // A slave opened afresh has the kernel's cooked settings until the
        // client sets its own: output sent now must not meet them.
        pty->reset_line();
    }
    if (!firmware_output.empty()) {
        connected = true;
        loader.reset();
        in_loader = false;
        log("open: the firmware's console again");
        const std::string text = std::move(firmware_output);
        firmware_output.clear();
        send_raw(Bytes(text.begin(), text.end()));
        return;
    }
    if (options.boot_firmware) {
        connected = true;
        boot_from_flash();
        return;
    }
    start_session();
}

void VirtualChip::Impl::boot_from_flash() {
    program.reset();
    loader.reset();
    in_loader = false;
    decoder.reset();
    flash.write_back();
    if (!connected) {
        log("reset into the firmware, with no one listening");
        return;
    }
    log("reset into the firmware");
    const std::string text = firmware_boot_text(chip, flash);
    std::optional<CrashReport> crash;
    if (!options.crash_addresses.empty() && firmware_runs(chip, flash))
        crash = crash_report(chip, options.crash_addresses);
    if (console != Console::kUart && options.reappear_after.count() >= 0) {
        firmware_output = text + (crash ? crash->first + crash->rest : "");
        vanish();
        return;
    }
    send_raw(Bytes(text.begin(), text.end()));
    if (crash) {
        send_raw(Bytes(crash->first.begin(), crash->first.end()));
        // The rest of the line comes a while later, as a panic handler's
        // slow output does: a client's read in between sees half of it.
        if (!pause(kCrashReportPause))
            return;
        send_raw(Bytes(crash->rest.begin(), crash->rest.end()));
    }
}

void VirtualChip::Impl::start_session() {
    connected = true;
    program.reset();
    ram = chip.riscv             ? std::make_unique<GuestMemory>(*chip.riscv)
          : chip.xtensa          ? XtensaProgram::make_memory(*chip.xtensa)
          : chip.runs_lx106_code ? Esp8266Program::make_memory()
                                 : nullptr;
    loader = std::make_unique<RomLoader>(
        chip, flash, ram.get(),
        LoaderSettings{options.baud_model, fault.kind == FaultKind::kBadMd5, console,
                       options.watchdog_timeout, options.security});
    decoder.reset();
    in_loader = true;
    synced = false;
    frames_sent = 0;
    const std::uint32_t client_baud = pty->baud();
    baud = client_baud >= 300 ? client_baud : kResetBaud;
    loader->set_line_rate(baud);
    log("open: reset into download mode");
    if (fault.kind == FaultKind::kNoise) {
        std::string text;
        if (chip.boot_log.empty()) {
            text = kGarbledBootLog;
        } else {
            for (const auto& line : chip.boot_log)
                text += line + "\r\n";
        }
        send_raw(Bytes(text.begin(), text.end()));
    }
}

void VirtualChip::Impl::end_session() {
    connected = false;
    program.reset();
    loader.reset();
    flash.write_back();
    // What the client left unread goes with it, unless the next client is
    // already there: its bytes would look the same.
    pollfd now{pty->fd(), POLLIN, 0};
    if (::poll(&now, 1, 0) > 0 && (now.revents & POLLHUP)) {
        discard_input();
        pty->reset_line();
    }
    log("close");
}

void VirtualChip::Impl::discard_input() {
    std::uint8_t sink[4096];
    while (::read(pty->fd(), sink, sizeof sink) > 0) {
    }
}

void VirtualChip::Impl::receive() {
    std::uint8_t buffer[4096];
    const ssize_t got = ::read(pty->fd(), buffer, sizeof buffer);
    if (got <= 0)
        return;
    if (!synced) {
        // Autobaud locks on whatever rate the host uses, until a SYNC is
        // answered.
        const std::uint32_t client_baud = pty->baud();
        if (client_baud >= 300) {
            baud = client_baud;
            loader->set_line_rate(baud);
        }
    }
    count_to_chip(static_cast<std::size_t>(got));
    if (options.baud_model &&
        !work_for(flash_timing::line_time(static_cast<std::size_t>(got), baud))) {
        return;
    }
    if (line_garbled()) {
        for (ssize_t i = 0; i < got; ++i)
            buffer[i] ^= 0xA5;
    }
    for (ssize_t i = 0; i < got && !gone; ++i) {
        corrupt_in_transit(buffer[i]);
        if (auto packet = decoder.feed(buffer[i]))
            process(*packet);
    }
}

void VirtualChip::Impl::process(const Bytes& packet) {
    log("host>chip", &packet);
    if (fault.kind == FaultKind::kSilent || !in_loader)
        return;

    const std::uint8_t opcode = opcode_of(packet);
    if (fault.kind == FaultKind::kDropAfter && !dropped && is_data_command(opcode)) {
        if (data_blocks >= fault.blocks) {
            dropped = true;
            vanish();
            return;
        }
    }

    LoaderResponse response = loader->handle(packet);
    if (is_data_command(opcode))
        ++data_blocks;
    count_work(opcode, response.work);
    if (options.baud_model && response.work.count() > 0 && !work_for(response.work))
        return;
    if (watchdog_bites())
        return;
    if (fault.kind == FaultKind::kSlow && is_flash_command(opcode) && !pause(kSlowReplyDelay))
        return;

    if (fault.kind == FaultKind::kNoise && opcode == op::kSync && !synced &&
        !response.frames.empty()) {
        // The line is still settling: stray bytes before the first answer.
        send_raw({0x00, 0xF8, 0x1E, 0x3C, 0x00, 0xFE});
    }
    for (const Bytes& frame : response.frames) {
        if (fault.kind == FaultKind::kNoise && synced && frames_sent % 3 == 2)
            send_noise_frame();
        send_frame(frame);
    }
    if (opcode == op::kSync && !response.frames.empty())
        synced = true;
    if (response.new_baud) {
        // The chip's UART only: the host's side of the line is the
        // client's to set (or the server's in front of it).
        baud = *response.new_baud;
        log("baud changed");
    }
    if (response.leaves_loader) {
        in_loader = false;
        log("loader left: running other code until the next reset");
        if (response.entry && ram && !options.refuse_code)
            start_program(*response.entry);
    }
}

void VirtualChip::Impl::start_program(std::uint32_t entry) {
    ProgramSettings settings;
    settings.model_timing = options.baud_model;
    settings.usb_serial_jtag = console == Console::kUsbSerialJtag;
    settings.usb_otg = console == Console::kUsbOtg;
    settings.watchdog_timeout = options.watchdog_timeout;
    settings.uart_baud = baud;
    if (chip.riscv) {
        program = std::make_unique<RiscvProgram>(chip, *ram, flash, loader->registers(), link,
                                                 settings, entry);
    } else if (chip.xtensa) {
        program = std::make_unique<XtensaProgram>(chip, *ram, flash, loader->registers(), link,
                                                  settings, entry);
    } else {
        program = std::make_unique<Esp8266Program>(chip, *ram, flash, loader->registers(), link,
                                                   settings, entry);
    }
    pending_changes = {};
    program_flash_counted = {};
    log("running the uploaded program");
}

void VirtualChip::Impl::run_program() {
    const ProgramRunner::Outcome outcome = program->run_slice();
    {
        std::lock_guard lock(stats_mutex);
        stats.flash_busy += program->flash_work() - program_flash_counted;
        program_flash_counted = program->flash_work();
    }
    if (outcome == ProgramRunner::Outcome::kRunning)
        return;
    if (fault.kind == FaultKind::kProgramDecay && program->first_programmed()) {
        // What the program wrote first loses a bit once it is gone: only a
        // check after the program, not its own, can see it.
        flash.flip_bits(*program->first_programmed(), 0x01);
        log("flash decayed");
    }
    if (outcome == ProgramRunner::Outcome::kHalted) {
        const std::string reason = "program halted: " + program->halt_reason();
        log(reason.c_str());
        // A watchdog the program armed (or left armed) resets the chip as
        // the ROM loader's would.
        if (program->halt_reason().find("watchdog reset") != std::string::npos)
            ++watchdog_resets;
        program.reset();
        flash.write_back();
        return;  // silent until the next reset
    }
    program.reset();
    if (gone)
        return;
    const ClientWatch::Changes changes = pending_changes;
    pending_changes = {};
    if (connected)
        end_session();
    if (changes.opened_first)
        start_session();
}

// The program's receive: what the host sent, watching for its close (a
// reset) and counting data blocks for drop-after on the way.
bool VirtualChip::Impl::program_receive(Bytes& into, std::chrono::microseconds wait) {
    {
        std::lock_guard lock(stop_mutex);
        if (stopping)
            return false;
    }
    // The client has closed or reopened the port: what it sends now is for
    // the ROM loader after the reset, not for the program on its way out.
    if (pending_changes.closed_last || pending_changes.opened_first)
        return false;
    pollfd fds[2] = {{pty->fd(), POLLIN, 0}, {watch->fd(), POLLIN, 0}};
    // Sub-millisecond waits matter here: a page program takes a fraction
    // of one.
    const timespec timeout{static_cast<time_t>(wait.count() / 1'000'000),
                           static_cast<long>(wait.count() % 1'000'000) * 1000};
    if (::ppoll(fds, watch->valid() ? 2 : 1, &timeout, nullptr) < 0)
        return errno == EINTR;
    if (watch->valid() && (fds[1].revents & POLLIN)) {
        const auto changes = watch->read_changes();
        if (changes.closed_last || changes.opened_first) {
            pending_changes = changes;
            return false;
        }
    }
    if (fds[0].revents & POLLHUP)
        return false;
    if (!(fds[0].revents & POLLIN))
        return true;
    std::uint8_t buffer[4096];
    const ssize_t got = ::read(pty->fd(), buffer, sizeof buffer);
    if (got <= 0)
        return true;
    count_to_chip(static_cast<std::size_t>(got));
    for (ssize_t i = 0; i < got; ++i) {
        corrupt_in_transit(buffer[i]);
        const auto packet = decoder.feed(buffer[i]);
        if (!packet)
            continue;
        log("host>chip", &*packet);
        if (is_data_command(opcode_of(*packet))) {
            if (fault.kind == FaultKind::kDropAfter && !dropped && data_blocks >= fault.blocks) {
                dropped = true;
                vanish();
                return false;
            }
            ++data_blocks;
        }
    }
    into.insert(into.end(), buffer, buffer + got);
    return true;
}

void VirtualChip::Impl::corrupt_in_transit(std::uint8_t& byte) {
    if (fault.kind != FaultKind::kCorruptBlock || corrupted || data_blocks != fault.blocks ||
        decoder.in_escape() || decoder.partial().size() < kCorruptedByte ||
        !is_data_command(opcode_of(decoder.partial())))
        return;
    // One bit, and never into or out of a SLIP delimiter or escape: the
    // frame arrives whole, its checksum no longer matches.
    const auto special = [](std::uint8_t value) { return value == 0xC0 || value == 0xDB; };
    if (special(byte) || special(byte ^ 0x01))
        return;
    byte ^= 0x01;
    corrupted = true;
    log("a data block's byte changed on the way");
}

void VirtualChip::Impl::send_noise_frame() {
    // Frames shorter than a header: a client must skip them, not fail.
    static const Bytes kEmpty = {0xC0, 0xC0};
    static const Bytes kShort = {0xC0, 'n', 'o', 'i', 's', 'e', 0xC0};
    send_raw(frames_sent % 2 ? kEmpty : kShort);
}

void VirtualChip::Impl::send_frame(const Bytes& packet) {
    log("chip>host", &packet);
    Bytes encoded = slip_encode(packet);
    if (line_garbled()) {
        for (auto& byte : encoded)
            byte ^= 0x5A;
    }
    send_raw(encoded);
    ++frames_sent;
}

bool VirtualChip::Impl::line_garbled() const {
    return console == Console::kUart && !line_rates_agree(baud, pty->baud());
}

// The program's output, many small pieces: each is due one line time after
// the one before, and the thread sleeps only when it runs ahead of that
// schedule, so oversleeping once does not slow the whole line down.
void VirtualChip::Impl::send_paced_by_clock(const Bytes& bytes) {
    if (options.baud_model) {
        const auto now = Clock::now();
        line_free_at = std::max(line_free_at, now) + flash_timing::line_time(bytes.size(), baud);
        constexpr auto kAhead = std::chrono::microseconds(1500);
        if (line_free_at - now > kAhead && !pause(line_free_at - now - kAhead))
            return;
    }
    send_raw(bytes, false);
}

void VirtualChip::Impl::send_raw(const Bytes& bytes, bool paced) {
    if (paced && options.baud_model && !pause(flash_timing::line_time(bytes.size(), baud)))
        return;
    count_from_chip(bytes.size());
    std::size_t sent = 0;
    const auto deadline = Clock::now() + std::chrono::seconds(10);
    while (sent < bytes.size() && pty->is_open()) {
        const ssize_t written = ::write(pty->fd(), bytes.data() + sent, bytes.size() - sent);
        if (written > 0) {
            sent += static_cast<std::size_t>(written);
            continue;
        }
        if (written < 0 && errno != EAGAIN && errno != EINTR)
            return;
        // The client is not reading: wait for room, but not for ever.
        pollfd watch{pty->fd(), POLLOUT, 0};
        ::poll(&watch, 1, static_cast<int>(kIdlePoll.count()));
        if ((watch.revents & POLLHUP) || Clock::now() > deadline)
            return;
        std::lock_guard lock(stop_mutex);
        if (stopping)
            return;
    }
}

void VirtualChip::Impl::vanish() {
    log("unplugged");
    flash.write_back();
    loader.reset();
    connected = false;
    gone = true;
    node.remove();
    pty->close();
}

bool VirtualChip::Impl::come_back() {
    if (options.reappear_after.count() < 0 || !pause(options.reappear_after))
        return false;
    auto fresh = std::make_unique<PseudoTerminal>();
    {
        std::lock_guard lock(path_mutex);
        path = fresh->path();
    }
    watch = std::make_unique<ClientWatch>(fresh->path());
    pty = std::move(fresh);
    node.publish(pty->path(), options.reappear_link.empty() ? options.link : options.reappear_link);
    log("plugged in again");
    gone = false;
    return true;
}

bool VirtualChip::Impl::watchdog_bites() {
    if (!loader || !in_loader)
        return false;
    const auto due = loader->reset_due();
    if (!due || Clock::now() < *due)
        return false;
    ++watchdog_resets;
    log("watchdog reset: download mode left, replies not sent are lost");
    in_loader = false;
    if (console == Console::kUsbOtg)
        vanish();
    return true;
}

bool VirtualChip::Impl::work_for(Clock::duration duration) {
    // A watchdog that runs out meanwhile cuts the work short.
    if (loader && in_loader) {
        if (const auto due = loader->reset_due())
            duration = std::min(duration, std::max(Clock::duration::zero(), *due - Clock::now()));
    }
    return pause(duration) && !watchdog_bites();
}

VirtualChip::VirtualChip(Options options) : impl_(std::make_unique<Impl>(std::move(options))) {}

VirtualChip::~VirtualChip() {
    stop();
}

std::string VirtualChip::device_path() const {
    std::lock_guard lock(impl_->path_mutex);
    return impl_->path;
}

std::string VirtualChip::port_path() const {
    return impl_->options.link.empty() ? device_path() : impl_->options.link;
}

int VirtualChip::watchdog_resets() const {
    return impl_->watchdog_resets;
}

void VirtualChip::start() {
    if (impl_->thread.joinable())
        return;
    {
        std::lock_guard lock(impl_->stop_mutex);
        impl_->stopping = false;
    }
    impl_->thread = std::thread([this] { impl_->serve(); });
}

void VirtualChip::reset_into_firmware() {
    impl_->firmware_reset_requested = true;
}

void VirtualChip::stop() {
    {
        std::lock_guard lock(impl_->stop_mutex);
        impl_->stopping = true;
    }
    impl_->stop_signal.notify_all();
    if (impl_->thread.joinable())
        impl_->thread.join();
    impl_->flash.write_back();
}

std::vector<std::uint8_t> VirtualChip::flash_contents() const {
    return impl_->flash.snapshot();
}

bool VirtualChip::unplugged() const {
    return impl_->gone;
}

std::uint32_t VirtualChip::flash_id() const {
    return SpiFlashController(impl_->chip.spi, impl_->flash, false).jedec_id();
}

FlashWear VirtualChip::flash_wear() const {
    return impl_->flash.wear();
}

LinkStats VirtualChip::link_stats() const {
    std::lock_guard lock(impl_->stats_mutex);
    return impl_->stats;
}

}  // namespace vchip
