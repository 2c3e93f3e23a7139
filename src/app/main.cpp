// Chooses the process's role from its command line before anything else is
// set up: the worker and the self-test never bring up the window toolkit,
// nor even load it.

#include <algorithm>
#include <string>
#include <vector>

#include "app/gui_loader.h"
#include "app/role.h"
#include "app/self_test.h"
#include "app/worker.h"

int main(int argc, char* argv[]) {
    const std::vector<std::string> args(argv + std::min(argc, 1), argv + argc);
    switch (choose_role(args)) {
        case Role::Worker:
            return run_esptool_worker({args.begin() + 1, args.end()});
        case Role::SelfTest:
            return run_self_test();
        case Role::Gui:
            break;
    }
    return run_gui_module(argc, argv);
}
