#pragma once
// A combo box for paths (serial ports: a simulator's pty, /dev/serial/by-id/...): in a narrow
// dialog it cuts the shown text in the middle, where both the folder and the name's end stay
// readable, and the whole path is its hint and in the list.

#include <QComboBox>

class TPathComboBox : public QComboBox {
    Q_OBJECT
public:
    explicit TPathComboBox(QWidget* aParent);
    // The current text as painted.
    QString ShownText() const;

protected:
    bool event(QEvent* aEvent) override;
    void paintEvent(QPaintEvent* aEvent) override;
};
