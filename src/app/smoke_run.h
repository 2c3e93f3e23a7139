#pragma once

#include <QObject>
#include <QString>
#include <QTemporaryDir>
#include <memory>

class QSettings;
class QWidget;

// The screenshot smoke run: the window on throw-away settings, captured
// after half a second.
class SmokeRun {
  public:
    // The path after the first --gui-smoke, resolved against the working
    // directory; empty when the word is missing or has no path after it.
    static QString target_from_arguments(const QStringList& arguments, bool* requested);

    SmokeRun();
    ~SmokeRun();
    bool ready() const;
    QSettings* settings() const { return settings_.get(); }

    // Saves `window` to `target` after 500 ms and ends the event loop with
    // 0 when the image was saved, else 1.
    void schedule_capture(QWidget* window, const QString& target);

  private:
    QTemporaryDir directory_;
    std::unique_ptr<QSettings> settings_;
};
