/*
 * Finds the window module and hands the process over to it. module_path prefers the file beside
 * the running executable and otherwise builds the path under the relative library folder.
 * run_gui_module then loads that file with dlopen, looks up the entry symbol and calls it with the
 * same argc and argv. If either the load or the lookup fails, it prints dlerror's text and returns
 * status 3.
 */
#include "app/gui_loader.h"

#include <dlfcn.h>

#include <cstdio>
#include <filesystem>
#include <system_error>

#include "app/gui_module.h"

namespace {

constexpr int MODULE_UNAVAILABLE = 3;

std::filesystem::path module_path() {
    // With the error_code overloads nothing throws. A failed readlink gives an empty path, so both
    // candidate paths become relative to the working directory.
    std::error_code error;
    const std::filesystem::path bin =
        std::filesystem::read_symlink("/proc/self/exe", error).parent_path();
    const std::filesystem::path beside = bin / GUI_MODULE_FILE;
    if (std::filesystem::exists(beside, error)) {
        return beside;
    }
    // lexically_normal folds any . and .. parts of the relative folder as text, without looking at
    // the disk.
    return (bin / TOLVANE_UI_MODULE_DIR_FROM_BIN / GUI_MODULE_FILE).lexically_normal();
}

}  // namespace

int run_gui_module(int argc, char* argv[]) {
    const std::filesystem::path path = module_path();
    // RTLD_NOW resolves every symbol at load time, so a module with a missing dependency fails
    // here rather than partway through the run. RTLD_LOCAL keeps its symbols out of later lookups
    // by other libraries.
    void* module = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (module == nullptr) {
        std::fprintf(stderr, "Tolvane cannot open its window module: %s\n", ::dlerror());
        return MODULE_UNAVAILABLE;
    }
    using Entry = int (*)(int, char**);
    // Both failure branches return the same status 3, so a caller can only tell them apart by the
    // message on standard error.
    auto entry = reinterpret_cast<Entry>(::dlsym(module, GUI_ENTRY_SYMBOL));
    if (entry == nullptr) {
        std::fprintf(stderr, "Tolvane's window module %s is broken: %s\n", path.c_str(),
                     ::dlerror());
        return MODULE_UNAVAILABLE;
    }
    // Left loaded: Qt's own exit handlers still run code from it.
    return entry(argc, argv);
}
