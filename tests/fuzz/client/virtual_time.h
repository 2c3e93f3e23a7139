#pragma once

#include <chrono>

// Time that passes without waiting, for the thread that runs the engine.
// While a VirtualTime lives, std::this_thread::sleep_for on its thread
// returns at once and moves the clock on instead, and skip_to() lets a time
// limit pass at once. Everywhere else the clock keeps real time (plus what
// was skipped), and other threads sleep for real.
class VirtualTime {
  public:
    VirtualTime();
    ~VirtualTime();
    VirtualTime(const VirtualTime&) = delete;
    VirtualTime& operator=(const VirtualTime&) = delete;

    static void skip_to(std::chrono::steady_clock::time_point moment);
};
