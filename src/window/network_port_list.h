#pragma once

#include <QObject>
#include <QString>

class QComboBox;
class QPushButton;
class QSettings;
class QWidget;
class UserPrompts;

// Network ports in the window's port list: the remembered ones after the
// local ports, the item that adds one, and the button that forgets one.
// It works on the list the window fills; when it has added or forgotten a
// port it asks the window to fill the list again.
class NetworkPortList : public QObject {
    Q_OBJECT

  public:
    NetworkPortList(QComboBox* ports, QSettings& settings, UserPrompts& prompts,
                    QWidget* dialog_parent);

    // After the local ports: the remembered ones not listed yet, then the
    // item that adds one.
    void append_items();
    void set_idle(bool idle);

    QPushButton* forget_port_btn;

  signals:
    // The remembered ports changed: list the ports again, select `device`
    // when it is there, and say `message`.
    void list_changed(const QString& device, const QString& message);

  private:
    void _on_activated(int index);
    void _on_selected(int index);
    void _add();
    void _forget();
    void _back_to_previous();

    QComboBox* _ports;
    QSettings& _settings;
    UserPrompts& _prompts;
    QWidget* _dialog_parent;
    int _last_index = 0;
};
