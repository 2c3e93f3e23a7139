// tolvane-esptool: the bundled esptool under a name of its own, for scripts
// and build files. Every word is esptool's; grammar, output and exit
// statuses are those of `tolvane_gui --run-esptool`.

#include <algorithm>
#include <string>
#include <vector>

#include "app/worker.h"

int main(int argc, char* argv[]) {
    return run_esptool_worker(std::vector<std::string>(argv + std::min(argc, 1), argv + argc));
}
