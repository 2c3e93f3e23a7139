/*
 * Runs the read-only board-info plan and, whether it succeeds or fails, logs a summary of the
 * `board_facts` found in the run's output. The output arrives through `note_output`; the summary
 * sees only what that call stored last. The button is created here and placed in a layout by its
 * owner.
 */
#include "window/board_info.h"

#include <QPushButton>

#include "tool/board_facts.h"
#include "window/user_prompts.h"

BoardInfo::BoardInfo(RunHost host, UserPrompts& prompts, QWidget* dialog_parent, QObject* parent)
    : QObject(parent), _host(std::move(host)), _prompts(prompts), _dialog_parent(dialog_parent) {
    board_info_btn = new QPushButton("Board info");
    board_info_btn->setToolTip(
        "Read the chip, MAC, flash and security state of the board, writing nothing");
    connect(board_info_btn, &QPushButton::clicked, this, &BoardInfo::read);
}

void BoardInfo::read() {
    const RunForm form = _host.form();
    if (form.port.isEmpty()) {
        _prompts.warn(_dialog_parent, "Port", "Select a valid serial port.");
        return;
    }
    // Cleared so a summary cannot be built from an earlier run's output.
    _output.clear();
    auto run = std::make_unique<Run>(board_info_plan(form));
    run->after_tasks = [this]() -> std::optional<TaskPlan> {
        _summarise(true);
        return TaskPlan{};
    };
    // A failed run still summarises whatever facts were read, marked as incomplete.
    run->after_failure = [this] { _summarise(false); };
    _host.start(std::move(run));
}

void BoardInfo::note_output(const QString& output) {
    // Each call replaces the stored text rather than adding to it.
    _output = output;
}

void BoardInfo::set_idle(bool idle) {
    board_info_btn->setEnabled(idle);
}

void BoardInfo::_summarise(bool complete) {
    const QStringList facts = board_facts(_output);
    QString summary = "\n== Board info:\n";
    for (const QString& fact : facts) {
        summary += "==   " + fact + "\n";
    }
    // With no facts, the summary says so instead of ending empty.
    if (facts.isEmpty()) {
        summary += "==   nothing was read.\n";
    }
    if (!complete) {
        summary += "== Not everything was read; the lines above say why.\n";
    }
    _host.log(summary);
}
