#pragma once

namespace esptool {

// While it lives, SIGTERM and SIGINT no longer end the process: they only
// set a flag a long-running command checks, so it can stop cleanly and
// report success. The previous handlers come back when it goes.
class StopSignals {
  public:
    StopSignals();
    ~StopSignals();
    StopSignals(const StopSignals&) = delete;
    StopSignals& operator=(const StopSignals&) = delete;

    static bool requested();
};

}  // namespace esptool
