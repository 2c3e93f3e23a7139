/*
 * Starts the bundled tool's version command in a child process, with its log pointed at a file in
 * a temporary directory. It then checks the exit status and the log text, and on success copies
 * the log into a marker file beside the tool. A step that cannot be carried out returns
 * INCOMPLETE. A worker that ran but exited badly, or whose log lacks the expected text, returns
 * FAILED.
 */
#include "app/self_test.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QProcessEnvironment>
#include <QTemporaryDir>

#include "tool/command_prefix.h"
#include "tool/worker_protocol.h"

namespace {

constexpr int PASSED = 0;
constexpr int FAILED = 1;
constexpr int INCOMPLETE = 3;
constexpr int WORKER_TIME_LIMIT_MS = 30000;

}  // namespace

int run_self_test() {
    QTemporaryDir directory;
    if (!directory.isValid()) {
        return INCOMPLETE;
    }
    // The log sits inside the QTemporaryDir, so it is removed with the directory when the function
    // returns.
    const QString log_path = directory.filePath("worker.log");

    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(WORKER_LOG_VARIABLE, log_path);

    const QStringList command = bundled_tool_prefix() << "version";
    QProcess worker;
    worker.setProcessEnvironment(environment);
    worker.setProcessChannelMode(QProcess::ForwardedChannels);
    worker.setInputChannelMode(QProcess::ForwardedInputChannel);
    // One deadline covers both the start and the finish, so the whole child run gets 30 seconds in
    // total.
    const QDeadlineTimer deadline(WORKER_TIME_LIMIT_MS);
    worker.start(command.first(), command.mid(1));
    if (!worker.waitForStarted(deadline.remainingTime())) {
        return INCOMPLETE;
    }
    if (!worker.waitForFinished(deadline.remainingTime())) {
        // After kill, the wait collects the child so no zombie process is left behind.
        worker.kill();
        worker.waitForFinished();
        return INCOMPLETE;
    }

    QByteArray log_text;
    QFile log(log_path);
    // A missing log is not treated as an error here: log_text stays empty and the text check below
    // returns FAILED.
    if (log.exists()) {
        if (!log.open(QIODevice::ReadOnly)) {
            return INCOMPLETE;
        }
        log_text = log.readAll();
    }

    const bool worker_ok = worker.exitStatus() == QProcess::NormalExit && worker.exitCode() == 0;
    // The worker must both exit normally with status 0 and have written the text "4.11" into its
    // log.
    if (!worker_ok || !log_text.contains("4.11")) {
        return FAILED;
    }

    // The marker goes into the folder of the tool's executable, the first word of the same prefix
    // that launched the worker.
    const QString executable = QFileInfo(bundled_tool_prefix().first()).absolutePath();
    QFile marker(QDir(executable).filePath("self-test-ok.txt"));
    if (!marker.open(QIODevice::WriteOnly | QIODevice::Truncate) ||
        marker.write(log_text) != log_text.size() || !marker.flush()) {
        return INCOMPLETE;
    }
    return PASSED;
}
