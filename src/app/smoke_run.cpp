/*
 * Supports the --gui-smoke run. target_from_arguments finds the output path. The constructor opens
 * INI settings in a temporary directory that lives as long as the object. schedule_capture starts
 * a single-shot timer that grabs the window, saves the image and ends the event loop with the
 * result.
 */
#include "app/smoke_run.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QPixmap>
#include <QSettings>
#include <QTimer>
#include <QWidget>

namespace {

constexpr int CAPTURE_DELAY_MS = 500;

bool save_screenshot(QWidget* window, const QString& target) {
    // The target's folder is created first, so a path into a folder that does not exist yet still
    // works; any folder that cannot be made gives status 1.
    if (!QDir().mkpath(QFileInfo(target).absolutePath())) {
        return false;
    }
    return window->grab().save(target);
}

}  // namespace

QString SmokeRun::target_from_arguments(const QStringList& arguments, bool* requested) {
    const int index = arguments.indexOf("--gui-smoke");
    *requested = index >= 0;
    // For example, {"app", "--gui-smoke"} sets *requested but returns an empty path. Only the
    // first occurrence counts.
    if (index < 0 || index + 1 >= arguments.size()) {
        return {};
    }
    return QDir::current().absoluteFilePath(arguments.at(index + 1));
}

SmokeRun::SmokeRun() {
    // When the temporary directory could not be made, settings_ stays null and ready() reports
    // false.
    if (directory_.isValid()) {
        settings_ =
            std::make_unique<QSettings>(directory_.path() + "/settings.ini", QSettings::IniFormat);
    }
}

SmokeRun::~SmokeRun() = default;

bool SmokeRun::ready() const {
    return settings_ != nullptr;
}

void SmokeRun::schedule_capture(QWidget* window, const QString& target) {
    // The window is the context object: if it is destroyed before the timer fires, Qt drops the
    // call.
    QTimer::singleShot(CAPTURE_DELAY_MS, window, [window, target] {
        QCoreApplication::exit(save_screenshot(window, target) ? 0 : 1);
    });
}
