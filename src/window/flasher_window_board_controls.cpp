// Where the concerns beyond the form sit in the window: board care above
// the bar, the board's output beside the log; and how they are wired to the
// runner.

#include <QComboBox>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QSettings>
#include <QSplitter>
#include <QVBoxLayout>

#include "window/board_care.h"
#include "window/flasher_window.h"
#include "window/monitor_pane.h"

void FlasherWindow::_build_board_controls() {
    auto* column = qobject_cast<QVBoxLayout*>(centralWidget()->layout());

    board_care = new BoardCare(_run_host(), *_seams.prompts, this);
    column->insertWidget(column->indexOf(progress), board_care);
    connect(this, &FlasherWindow::process_output_ended, board_care, &BoardCare::note_output);
    // Another port may be another board: its MAC is not known yet.
    connect(port_combo, &QComboBox::currentIndexChanged, board_care, &BoardCare::forget_board);

    monitor_pane = new MonitorPane;
    connect(monitor_pane, &MonitorPane::start_requested, this, &FlasherWindow::_start_monitor);
    connect(this, &FlasherWindow::run_starting, monitor_pane, &MonitorPane::stop);

    // The board's output beside the log, the log keeping the spare height.
    auto* panes = new QSplitter(Qt::Horizontal);
    column->replaceWidget(log, panes);
    panes->addWidget(log);
    panes->addWidget(monitor_pane);
    panes->setStretchFactor(0, 3);
    panes->setStretchFactor(1, 2);
}
