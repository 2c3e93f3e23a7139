#include "sim/xtensa_program.h"

#include <cstdio>
#include <cstring>

namespace vchip {

namespace {

constexpr std::uint8_t kLeftoverByte = 0xA5;

// How the ROM's CALLX8 of the entry leaves the core: PS.UM, PS.CALLINC = 2,
// PS.WOE; the return address in a8 with the call's increment in its top
// two bits. Where in the ROM it returns to is not known (never run here).
constexpr std::uint32_t kEntryPs = 0x20 | 2u << 16 | 1u << 18;
constexpr std::uint32_t kCallIncrement8 = 2u << 30;
constexpr std::uint32_t kRomReturnOffset = 0x1000;

}  // namespace

std::unique_ptr<GuestMemory> XtensaProgram::make_memory(const XtensaProfile& layout) {
    std::vector<GuestMemory::Region> regions;
    for (const RamView& view : layout.ram)
        regions.push_back({view.base, view.size, view.storage, view.word_only});
    auto memory = std::make_unique<GuestMemory>(regions);
    // RAM holds what the ROM and earlier programs left, not zeroes: a
    // program that relies on its .bss being zero without clearing it fails
    // here as on the chip.
    for (const RamView& view : layout.ram)
        std::memset(memory->at(view.storage), kLeftoverByte, view.size);
    return memory;
}

XtensaProgram::XtensaProgram(const ChipProfile& chip, GuestMemory& memory, FlashMemory& flash,
                             std::map<std::uint32_t, std::uint32_t> registers, ProgramLink& link,
                             ProgramSettings settings, std::uint32_t entry)
    : PeripheralProgram(chip, flash, std::move(registers), link, settings),
      layout_(*chip.xtensa),
      memory_(memory),
      entry_(entry),
      cpu_(*this, entry) {
    const std::uint32_t rom_return = layout_.rom.begin + kRomReturnOffset;
    cpu_.set_reg(0, rom_return);
    cpu_.set_reg(1, layout_.entry_stack);
    cpu_.set_reg(8, kCallIncrement8 | (rom_return & 0x3FFFFFFF));
    cpu_.set_special(XtensaCpu::kPs, kEntryPs);
    set_processor_clock(layout_.cpu_hz);
}

bool XtensaProgram::run_processor(std::uint64_t count) {
    const XtensaCpu::State state = cpu_.run(count);
    if (state == XtensaCpu::State::kRunning)
        return true;
    if (!halted()) {
        char reason[96];
        std::snprintf(reason, sizeof reason, "%s at pc 0x%08X", cpu_.fault_reason(), cpu_.pc());
        halt(reason);
    }
    return false;
}

// The core's clock runs on while the program waits.
void XtensaProgram::idled(std::chrono::microseconds duration) {
    cpu_.add_cycles(static_cast<std::uint64_t>(duration.count()) * (layout_.cpu_hz / 1'000'000));
}

// ---- memory map ----

// The instruction-bus view the program starts in, decoded and kept; code
// elsewhere is fetched through fetch().
XtensaBus::CodeWindow XtensaProgram::code_window() {
    for (const RamView& view : layout_.ram) {
        if (view.word_only && entry_ - view.base < view.size)
            return {view.base, view.size, memory_.at(view.storage)};
    }
    return {};
}

XtensaBus::DataWindow XtensaProgram::data_window() {
    for (const RamView& view : layout_.ram) {
        if (!view.word_only)
            return {view.base, view.size, memory_.at(view.storage)};
    }
    return {};
}

// Code runs only from the instruction bus.
bool XtensaProgram::fetch(std::uint32_t address, std::uint32_t& bytes) {
    if (!memory_.index_of(address, 1) || !memory_.in_instruction_view(address))
        return false;
    bytes = 0;
    for (std::uint32_t i = 0; i < 3; ++i) {
        if (const auto index = memory_.index_of(address + i, 1))
            bytes |= std::uint32_t{*memory_.at(*index)} << (8 * i);
    }
    return true;
}

bool XtensaProgram::is_register(std::uint32_t address) const {
    for (const AddressRange& range : layout_.registers) {
        if (range.contains(address))
            return true;
    }
    return false;
}

bool XtensaProgram::load(std::uint32_t address, int bytes, std::uint32_t& value) {
    if (const auto in_ram = memory_.load(address, bytes, value))
        return *in_ram;
    if (bytes != 4)
        return false;
    if (is_register(address)) {
        value = load_register(address);
        return true;
    }
    // ROM words read as the ROM loader's registers hold them.
    if (layout_.rom.contains(address)) {
        value = reg_value(address);
        return true;
    }
    return false;
}

bool XtensaProgram::store(std::uint32_t address, int bytes, std::uint32_t value) {
    if (const auto in_ram = memory_.store(address, bytes, value))
        return *in_ram;
    if (bytes != 4 || !is_register(address))
        return false;
    store_register(address, value);
    return true;
}

// The ROM's routines are windowed code, and none is modelled.
bool XtensaProgram::call_native(std::uint32_t address, std::array<std::uint32_t, 16>&) {
    if (layout_.rom.contains(address)) {
        char reason[96];
        std::snprintf(reason, sizeof reason, "call into the ROM at 0x%08X, which is not modelled",
                      address);
        halt(reason);
    }
    return false;
}

}  // namespace vchip
