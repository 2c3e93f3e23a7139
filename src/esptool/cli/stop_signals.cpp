#include "esptool/cli/stop_signals.h"

#include <signal.h>

namespace esptool {

namespace {

volatile sig_atomic_t stop_flag = 0;
struct sigaction previous_term {};
struct sigaction previous_int {};

void note_stop(int) {
    stop_flag = 1;
}

}  // namespace

StopSignals::StopSignals() {
    stop_flag = 0;
    struct sigaction action {};
    action.sa_handler = note_stop;
    sigemptyset(&action.sa_mask);
    // No SA_RESTART: a blocking wait returns early, so the flag is seen soon.
    action.sa_flags = 0;
    ::sigaction(SIGTERM, &action, &previous_term);
    ::sigaction(SIGINT, &action, &previous_int);
}

StopSignals::~StopSignals() {
    ::sigaction(SIGTERM, &previous_term, nullptr);
    ::sigaction(SIGINT, &previous_int, nullptr);
}

bool StopSignals::requested() {
    return stop_flag != 0;
}

}  // namespace esptool
