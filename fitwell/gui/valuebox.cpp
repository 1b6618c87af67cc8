#include "valuebox.h"

#include <QCoreApplication>
#include <QKeyEvent>
#include <QLineEdit>

#include <limits>

TValueBox::TValueBox(QWidget* aParent) : QDoubleSpinBox(aParent)
{
    connect(lineEdit(), &QLineEdit::textChanged, this, &TValueBox::Typed);
}

QString TValueBox::LimitsText() const
{
    // The scheme's "no limit" is the single's range; such a side is not worth naming.
    const double open = double(std::numeric_limits<float>::max()) * 0.999;
    const bool low = minimum() > -open, high = maximum() < open;
    if (low && high)
        return QStringLiteral("от %1 до %2").arg(textFromValue(minimum()), textFromValue(maximum()));
    if (low)
        return QStringLiteral("не меньше %1").arg(textFromValue(minimum()));
    if (high)
        return QStringLiteral("не больше %1").arg(textFromValue(maximum()));
    return QStringLiteral("число");
}

void TValueBox::keyPressEvent(QKeyEvent* aEvent)
{
    if ((aEvent->key() == Qt::Key_Return || aEvent->key() == Qt::Key_Enter) && !hasAcceptableInput()) {
        aEvent->accept(); // not on to the dialog's default button
        emit Refused();
        return;
    }
    QDoubleSpinBox::keyPressEvent(aEvent);
}

void TValueBox::focusOutEvent(QFocusEvent* aEvent)
{
    if (hasAcceptableInput()) {
        QDoubleSpinBox::focusOutEvent(aEvent);
        return;
    }
    // The base would put the last good value back; the text stays as typed.
    QCoreApplication::sendEvent(lineEdit(), aEvent);
    QWidget::focusOutEvent(aEvent);
}
