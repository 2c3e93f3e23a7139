#pragma once

#include <QString>
#include <functional>
#include <memory>
#include <optional>
#include <utility>

#include "tool/run_plan.h"
#include "tool/write_progress.h"

class QTemporaryDir;

// One request's run from its first command line to its end: the tasks it
// starts with, the steps that follow them, and the temporary files they
// share, which go when the run goes. A run knows no window and no process,
// so several can exist at once.
class Run {
  public:
    explicit Run(TaskPlan tasks = {});
    ~Run();
    Run(const Run&) = delete;
    Run& operator=(const Run&) = delete;

    // The command lines the run starts with, taken once by the runner.
    void set_tasks(TaskPlan tasks) { _tasks = std::move(tasks); }
    TaskPlan take_tasks() { return std::exchange(_tasks, {}); }

    // Runs when the tasks are done, once; returns more tasks (none: the run
    // is done), or nothing when it ended the run and said why.
    std::function<std::optional<TaskPlan>()> after_tasks;
    // Runs once when the run fails or is stopped.
    std::function<void()> after_failure;

    // How a write's per-file figures make one bar.
    std::optional<WriteProgress> write_progress;
    // A detection starts its one command line itself, without the queue.
    bool detection = false;

    // A folder that lives as long as the run; empty when none can be made.
    QString files_path();

  private:
    TaskPlan _tasks;
    std::unique_ptr<QTemporaryDir> _files;
};
