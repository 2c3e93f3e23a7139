#pragma once

#include <QObject>
#include <QString>

#include "window/run_host.h"

class QPushButton;
class QWidget;
class UserPrompts;

// "Board info": what the board is and how it is secured, read without
// writing anything (flash_id, then get_security_info), the lines that
// matter summed up at the end of the log.
class BoardInfo : public QObject {
    Q_OBJECT

  public:
    BoardInfo(RunHost host, UserPrompts& prompts, QWidget* dialog_parent,
              QObject* parent = nullptr);

    void read();
    // What a run printed; a read's summary is made from it.
    void note_output(const QString& output);
    void set_idle(bool idle);

    QPushButton* board_info_btn;

  private:
    void _summarise(bool complete);

    RunHost _host;
    UserPrompts& _prompts;
    QWidget* _dialog_parent;
    QString _output;
};
