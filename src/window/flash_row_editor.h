#pragma once

#include <QWidget>
#include <optional>

#include "tool/flash_rows.h"

class QCheckBox;
class QComboBox;
class QLineEdit;
class QPushButton;

// One row of the window's file table: whether it is written, its address
// (typed, or one of the firmware field's presets) and its file.
class FlashRowEditor : public QWidget {
    Q_OBJECT

  public:
    explicit FlashRowEditor(QWidget* parent = nullptr);

    QCheckBox* enabled_cb;
    QComboBox* preset_combo;
    QLineEdit* addr_edit;
    QLineEdit* file_edit;
    QPushButton* browse_btn;
    QPushButton* remove_btn;

    // `number` counts from 1; it names the controls for screen readers.
    void set_number(int number);
    void set_row(const FlashRow& row, int preset_index);
    void set_idle(bool idle);

    bool enabled() const;
    // Empty when the text is not a hex address of at most 32 bits.
    std::optional<quint32> address() const;
    // Trimmed, without surrounding double quotes.
    QString path() const;

  signals:
    void changed();
    void remove_requested();
    void browse_requested();

  private:
    void apply_preset();
};
