/*
 * Models the RTC and super watchdogs over a register map that the caller owns. start_unfed arms
 * both at a reset. accepts_write applies the write-protect keys, and written recomputes deadlines
 * from what was stored. reset_due reports the earlier deadline. A layout whose config0 is zero has
 * no watchdog: every method then does nothing or accepts the write. Call written only after the
 * accepted value is in the map, because it reads the configuration back from there.
 */
#include "sim/watchdogs.h"

#include <algorithm>

namespace vchip {

namespace {

constexpr std::uint32_t kRtcKey = 0x50D83AA1;
constexpr std::uint32_t kEnable = 1u << 31;
// The stage-0 action sits in bits 28-30; kResetSystem is the action start_unfed writes there.
constexpr int kStage0Shift = 28;
constexpr std::uint32_t kResetSystem = 3;

}  // namespace

// An address never written reads as zero, so a write-protect register nothing has set does not
// match a nonzero key.
std::uint32_t Watchdogs::value(const Registers& registers, std::uint32_t address) {
    const auto found = registers.find(address);
    return found == registers.end() ? 0 : found->second;
}

void Watchdogs::start_unfed(Registers& registers, Clock::time_point now,
                            std::chrono::milliseconds timeout) {
    if (layout_.config0 == 0)
        return;
    // The tick count uses 64 bits so the product cannot overflow before the divide. For example, a
    // 150000 Hz slow clock with 3000 ms gives 450000 ticks.
    const std::uint64_t ticks =
        std::uint64_t{layout_.slow_clock_hz} * static_cast<std::uint64_t>(timeout.count()) / 1000;
    registers[layout_.config0] = kEnable | (kResetSystem << kStage0Shift);
    registers[layout_.config1] = static_cast<std::uint32_t>(ticks);
    // Going through written arms the RTC deadline the same way a host write would: 450000 ticks ×
    // 1000000 / 150000 gives 3000000 µs.
    written(registers, layout_.config0, now);
    if (layout_.super_conf != 0)
        super_runs_out_ = now + timeout;
}

bool Watchdogs::accepts_write(const Registers& registers, std::uint32_t address) const {
    if (layout_.config0 == 0)
        return true;
    if (address == layout_.config0 || address == layout_.config1)
        return value(registers, layout_.write_protect) == kRtcKey;
    if (layout_.super_conf != 0 && address == layout_.super_conf)
        return value(registers, layout_.super_write_protect) == layout_.super_key;
    return true;
}

void Watchdogs::written(const Registers& registers, std::uint32_t address, Clock::time_point now) {
    if (layout_.config0 == 0)
        return;
    if (address == layout_.config0) {
        // The new configuration counts from the write that enables it.
        const std::uint32_t config = value(registers, layout_.config0);
        // The watchdog resets the chip only with the enable bit set and a nonzero stage-0 action.
        // Any other value written here disarms it, because the old deadline is dropped first.
        const bool resets = (config & kEnable) && ((config >> kStage0Shift) & 0x7) != 0;
        rtc_runs_out_.reset();
        if (resets) {
            const auto ticks = value(registers, layout_.config1);
            rtc_runs_out_ = now + std::chrono::microseconds(std::uint64_t{ticks} * 1'000'000 /
                                                            layout_.slow_clock_hz);
        }
    }
    // Setting AUTO_FEED cancels the super deadline. A later write without the bit does not re-arm
    // it.
    if (layout_.super_conf != 0 && address == layout_.super_conf &&
        (value(registers, layout_.super_conf) & layout_.super_auto_feed)) {
        super_runs_out_.reset();
    }
}

std::optional<Watchdogs::Clock::time_point> Watchdogs::reset_due() const {
    // The result is the earlier of the two deadlines, whichever one is set, or empty when neither
    // is.
    if (rtc_runs_out_ && super_runs_out_)
        return std::min(*rtc_runs_out_, *super_runs_out_);
    return rtc_runs_out_ ? rtc_runs_out_ : super_runs_out_;
}

}  // namespace vchip
