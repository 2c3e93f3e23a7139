#pragma once

// The window lives in a module the program loads only when it opens one:
// the worker and the self-test then start without the widget libraries.
inline constexpr const char* GUI_MODULE_FILE = "tolvane_ui.so";
inline constexpr const char* GUI_ENTRY_SYMBOL = "tolvane_run_gui";

// Runs the window's event loop; returns the process exit status.
extern "C" int tolvane_run_gui(int argc, char* argv[]);
