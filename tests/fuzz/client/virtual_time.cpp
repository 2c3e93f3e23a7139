// The engine reads the time only through std::chrono::steady_clock and waits
// only through std::this_thread::sleep_for, which calls nanosleep. This
// program defines both functions itself; the linker takes them before the C
// and C++ libraries' own.

#include "virtual_time.h"

#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>

namespace {

std::atomic<std::int64_t> skipped_nanoseconds{0};
thread_local bool virtual_here = false;

std::int64_t monotonic_nanoseconds() {
    timespec now{};
    ::clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<std::int64_t>(now.tv_sec) * 1000000000 + now.tv_nsec;
}

}  // namespace

VirtualTime::VirtualTime() {
    virtual_here = true;
}

VirtualTime::~VirtualTime() {
    virtual_here = false;
}

void VirtualTime::skip_to(std::chrono::steady_clock::time_point moment) {
    const auto ahead = moment - std::chrono::steady_clock::now();
    if (ahead.count() > 0) {
        skipped_nanoseconds += std::chrono::nanoseconds(ahead).count();
    }
}

std::chrono::steady_clock::time_point std::chrono::steady_clock::now() noexcept {
    return time_point(nanoseconds(monotonic_nanoseconds() + skipped_nanoseconds.load()));
}

extern "C" int nanosleep(const timespec* request, timespec* remaining) {
    if (virtual_here && request != nullptr) {
        skipped_nanoseconds +=
            static_cast<std::int64_t>(request->tv_sec) * 1000000000 + request->tv_nsec;
        return 0;
    }
    return static_cast<int>(::syscall(SYS_nanosleep, request, remaining));
}
