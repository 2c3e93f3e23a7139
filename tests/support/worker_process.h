/*
 * Starts the built GUI program as a worker with --run-esptool and the given words. It merges
 * stdout and stderr and waits up to time_limit_ms. status stays -1 if the worker times out or
 * crashes, and a worker that has not finished is killed.
 */
#pragma once

#include <QProcess>
#include <QProcessEnvironment>
#include <QStringList>

// The built program started as a worker, its output captured.
struct WorkerRun {
    int status = -1;
    QByteArray output;
};

inline WorkerRun run_worker(const QStringList& esptool_words, const QString& log_path,
                            int time_limit_ms = 60000) {
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.remove("TOLVANE_WORKER_LOG");
    // Any inherited TOLVANE_WORKER_LOG is removed first, so a null log_path leaves the worker with
    // no log variable at all.
    if (!log_path.isNull()) {
        environment.insert("TOLVANE_WORKER_LOG", log_path);
    }
    QProcess worker;
    worker.setProcessEnvironment(environment);
    worker.setProcessChannelMode(QProcess::MergedChannels);
    worker.start(TOLVANE_GUI_PATH, QStringList{"--run-esptool"} + esptool_words);
    WorkerRun run;
    if (worker.waitForFinished(time_limit_ms) && worker.exitStatus() == QProcess::NormalExit) {
        run.status = worker.exitCode();
    } else {
        worker.kill();
        worker.waitForFinished();
    }
    run.output = worker.readAll();
    return run;
}
