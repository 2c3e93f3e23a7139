#include "app/smoke_platform.h"

#include <QByteArray>
#include <QString>
#include <QtGlobal>
#include <cstdio>
#include <cstdlib>

namespace {

constexpr int SMOKE_RUN_FAILED = 1;

QtMessageHandler previous_handler = nullptr;
// The first thing Qt complained of while starting: usually the reason.
QString first_complaint;

void starting_handler(QtMsgType type, const QMessageLogContext&, const QString& message) {
    if (type != QtFatalMsg) {
        if (first_complaint.isEmpty() && type != QtDebugMsg && type != QtInfoMsg) {
            first_complaint = message.section('\n', 0, 0);
        }
        return;
    }
    const QString reason =
        first_complaint.isEmpty() ? message.section('\n', 0, 0) : first_complaint;
    std::fprintf(stderr, "--gui-smoke cannot show the window here: %s\n",
                 reason.toLocal8Bit().constData());
    std::fflush(stderr);
    std::_Exit(SMOKE_RUN_FAILED);
}

}  // namespace

void prepare_smoke_platform() {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) {
        const bool display = !qEnvironmentVariableIsEmpty("DISPLAY") ||
                             !qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY");
        // Qt tries the platforms in turn: a display that is named but cannot
        // be reached still leaves the offscreen one.
        qputenv("QT_QPA_PLATFORM", display ? "xcb;wayland;offscreen" : "offscreen");
    }
    previous_handler = qInstallMessageHandler(starting_handler);
}

void smoke_platform_started() {
    qInstallMessageHandler(previous_handler);
}
