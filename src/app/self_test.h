#pragma once

// Starts the worker with `version` and checks that it runs the esptool this
// build carries. 0 passed, 1 failed, 3 could not complete.
int run_self_test();
