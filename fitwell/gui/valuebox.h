#pragma once
// A number box that never swaps what the user typed for another number: a value outside the
// limits stays in the box (red) instead of falling back to the last good value on Enter or when
// the focus leaves, so the dialog can name the limit and refuse to close.

#include <QDoubleSpinBox>

class TValueBox : public QDoubleSpinBox {
    Q_OBJECT
public:
    explicit TValueBox(QWidget* aParent);

    // The limits the box takes, in the box's own format ("от 50,000 до 200,000").
    QString LimitsText() const;

signals:
    // Enter was pressed on a value the box does not take.
    void Refused();
    // Every key typed (the spin box's own signal waits for Enter without keyboard tracking).
    void Typed();

protected:
    void keyPressEvent(QKeyEvent* aEvent) override;
    void focusOutEvent(QFocusEvent* aEvent) override;
};
