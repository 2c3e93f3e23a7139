#pragma once

// Loads the window module found beside the executable (build tree) or in
// the installed library folder, and runs the window. A missing or broken
// module is reported on standard error with a non-zero status.
int run_gui_module(int argc, char* argv[]);
