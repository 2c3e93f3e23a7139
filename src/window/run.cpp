/*
 * Makes the run's temporary folder on first request and keeps it until the run is destroyed.
 */
#include "window/run.h"

#include <QTemporaryDir>

Run::Run(TaskPlan tasks) : _tasks(std::move(tasks)) {}

Run::~Run() = default;

QString Run::files_path() {
    if (!_files) {
        _files = std::make_unique<QTemporaryDir>();
    }
    return _files->isValid() ? _files->path() : QString();
}
