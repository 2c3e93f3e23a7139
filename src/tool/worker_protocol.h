#pragma once

// How the window, the self-test and the worker role speak to each other:
// the first word that selects the worker role, and the environment
// variable naming the log the worker writes.
inline constexpr const char* WORKER_ROLE_WORD = "--run-esptool";
inline constexpr const char* WORKER_LOG_VARIABLE = "TOLVANE_WORKER_LOG";
