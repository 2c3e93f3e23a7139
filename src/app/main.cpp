// Chooses the process's role from its command line before anything else is
// set up: the worker and the self-test never bring up the window toolkit.

#include <QApplication>
#include <cstdio>
#include <memory>

#include "flasher_window.h"
#include "role.h"
#include "self_test.h"
#include "smoke_run.h"
#include "worker.h"

namespace {

constexpr int SMOKE_RUN_UNUSABLE = 3;

int run_gui(int argc, char* argv[]) {
    QApplication app(argc, argv);
    // Lets desktops match the window to its menu entry and icon.
    QGuiApplication::setDesktopFileName("io.github.tolvane.Tolvane");

    bool smoke_requested = false;
    const QString smoke_target = SmokeRun::target_from_arguments(app.arguments(), &smoke_requested);
    std::unique_ptr<SmokeRun> smoke;
    if (smoke_requested) {
        if (smoke_target.isEmpty()) {
            std::fprintf(stderr, "--gui-smoke needs the path of the image to write.\n");
            return SMOKE_RUN_UNUSABLE;
        }
        smoke = std::make_unique<SmokeRun>();
        if (!smoke->ready()) {
            std::fprintf(stderr, "--gui-smoke could not create its temporary settings.\n");
            return SMOKE_RUN_UNUSABLE;
        }
    }

    FlasherWindow window(smoke ? smoke->settings() : nullptr);
    window.show();
    if (smoke) {
        smoke->schedule_capture(&window, smoke_target);
    }
    return app.exec();
}

}  // namespace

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
    return run_gui(argc, argv);
}
