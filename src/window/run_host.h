#pragma once

#include <QString>
#include <functional>
#include <memory>

#include "tool/run_plan.h"
#include "window/run.h"

// What a concern of the window needs of the task runner that runs its
// requests; the window provides it.
struct RunHost {
    // The form as the run plans read it.
    std::function<RunForm()> form;
    // A run is going.
    std::function<bool()> busy;
    // Starts `run`; false when another runs (the person was told).
    std::function<bool(std::unique_ptr<Run>)> start;
    // A line of the window's own in the log.
    std::function<void(const QString&)> log;
    // Empties the log and the bar, for a request that ends before its run.
    std::function<void()> restart_log;
    // The bar back to 0 within a run, where a new stage starts afresh.
    std::function<void()> reset_progress;
};
