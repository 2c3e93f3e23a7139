// The windowed role: the application object, the optional smoke run, and
// the window. Built into the GUI module.

#include <QApplication>
#include <cstdio>
#include <cstring>
#include <memory>

#include "app/gui_module.h"
#include "app/smoke_platform.h"
#include "app/smoke_run.h"
#include "window/build_path_argument.h"
#include "window/flasher_window.h"

namespace {

constexpr int SMOKE_RUN_UNUSABLE = 3;

// Scans raw argv before QApplication exists, because the smoke platform must be chosen before Qt
// starts; argv[0] is skipped.
bool smoke_run_asked(int argc, char* argv[]) {
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--gui-smoke") == 0) {
            return true;
        }
    }
    return false;
}

}  // namespace

extern "C" __attribute__((visibility("default"))) int tolvane_run_gui(int argc, char* argv[]) {
    const bool smoke_asked = smoke_run_asked(argc, argv);
    if (smoke_asked) {
        // Must run before QApplication is constructed: it may set QT_QPA_PLATFORM and installs the
        // handler that turns a platform that cannot start into a one-line exit.
        prepare_smoke_platform();
    }
    QApplication app(argc, argv);
    if (smoke_asked) {
        // Once the application object exists, the earlier message handler is put back.
        smoke_platform_started();
    }
    // Lets desktops match the window to its menu entry and icon.
    QGuiApplication::setDesktopFileName("io.github.tolvane.Tolvane");

    bool smoke_requested = false;
    // smoke_requested becomes true even when no path follows --gui-smoke; that case leaves the
    // target empty and is refused just below with status 3.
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

    // smoke is declared before window, so it is destroyed after it and the temporary settings
    // outlive the window that uses them.
    FlasherWindow window(smoke ? smoke->settings() : nullptr);
    window.show();
    if (const QString build = build_path_argument(app.arguments()); !build.isEmpty()) {
        window.import_build_from(build);
    }
    if (smoke) {
        // Scheduled after show and the build import, so the capture 500 ms later sees the loaded
        // window; the timer's exit code becomes app.exec's result.
        smoke->schedule_capture(&window, smoke_target);
    }
    return app.exec();
}
