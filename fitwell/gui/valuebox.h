#pragma once
// A number box that never swaps what the user typed for another number: every keystroke stays
// (a spin box drops the one that would take the value past a limit, or a separator its locale does
// not use), and a value outside the limits stays in the box (red) instead of falling back to the
// last good value on Enter or when the focus leaves, so the dialog can name the limit and refuse
// to close. "." and "," are both taken as the decimal separator, whatever the locale.

#include <QDoubleSpinBox>

class TValueBox : public QDoubleSpinBox {
    Q_OBJECT
public:
    explicit TValueBox(QWidget* aParent);

    // The limits the box takes, in the box's own format ("от 50,000 до 200,000").
    QString LimitsText() const;
    // What the typed text lacks ("от 50,000 до 200,000", "не больше 3 знаков после запятой");
    // empty when the box takes it.
    QString Problem() const;

    QValidator::State validate(QString& aText, int& aPos) const override;
    double valueFromText(const QString& aText) const override;
    void fixup(QString& aText) const override;

signals:
    // Enter was pressed on a value the box does not take.
    void Refused();
    // Every key typed (the spin box's own signal waits for Enter without keyboard tracking).
    void Typed();

protected:
    void keyPressEvent(QKeyEvent* aEvent) override;
    void focusOutEvent(QFocusEvent* aEvent) override;

private:
    struct TTyped {
        bool Number = false;
        double Value = 0;
        int Decimals = 0; // significant digits after the separator
    };
    static TTyped Read(const QString& aText);
    QString ProblemOf(const QString& aText) const;
};
