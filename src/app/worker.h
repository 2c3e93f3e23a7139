#pragma once

#include <string>
#include <vector>

// Runs the bundled esptool with `args` inside this process, its output sent
// to the file named by TOLVANE_WORKER_LOG when that is set. Returns the
// process exit status.
int run_esptool_worker(const std::vector<std::string>& args);
