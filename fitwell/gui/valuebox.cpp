#include "valuebox.h"

#include <QCoreApplication>
#include <QKeyEvent>
#include <QLocale>
#include <QLineEdit>
#include <QRegularExpression>

#include <cmath>
#include <limits>

TValueBox::TValueBox(QWidget* aParent) : QDoubleSpinBox(aParent)
{
    connect(lineEdit(), &QLineEdit::textChanged, this, &TValueBox::Typed);
}

TValueBox::TTyped TValueBox::Read(const QString& aText)
{
    QString t = aText.trimmed();
    t.remove(QLatin1Char(' '));
    t.remove(QChar(0x00A0)); // the Russian group separator and its narrow form
    t.remove(QChar(0x202F));
    t.replace(QChar(0x2212), QLatin1Char('-'));
    t.replace(QLatin1Char(','), QLatin1Char('.'));
    static const QRegularExpression number(QStringLiteral("^[+-]?([0-9]+\\.?[0-9]*|\\.[0-9]+)$"));
    TTyped typed;
    if (!number.match(t).hasMatch())
        return typed;
    bool ok = false;
    typed.Value = QLocale::c().toDouble(t, &ok);
    typed.Number = ok && std::isfinite(typed.Value);
    const qsizetype dot = t.indexOf(QLatin1Char('.'));
    if (dot >= 0) {
        qsizetype end = t.size();
        while (end > dot + 1 && t.at(end - 1) == QLatin1Char('0'))
            --end;
        typed.Decimals = int(end - dot - 1);
    }
    return typed;
}

QString TValueBox::ProblemOf(const QString& aText) const
{
    const TTyped typed = Read(aText);
    if (!typed.Number)
        return LimitsText() == QStringLiteral("число") ? LimitsText() : QStringLiteral("число ") + LimitsText();
    if (typed.Value < minimum() || typed.Value > maximum())
        return LimitsText();
    if (typed.Decimals > decimals())
        return QStringLiteral("не больше %1 %2 после запятой")
            .arg(decimals())
            .arg(decimals() % 10 == 1 && decimals() % 100 != 11 ? QStringLiteral("знака") : QStringLiteral("знаков"));
    return {};
}

QString TValueBox::Problem() const
{
    return ProblemOf(lineEdit()->text());
}

QValidator::State TValueBox::validate(QString& aText, int&) const
{
    // Nothing typed is refused outright: the text stays, and the dialog says what is wrong with it.
    return ProblemOf(aText).isEmpty() ? QValidator::Acceptable : QValidator::Intermediate;
}

double TValueBox::valueFromText(const QString& aText) const
{
    const TTyped typed = Read(aText);
    return typed.Number ? typed.Value : value();
}

void TValueBox::fixup(QString&) const
{
    // The text stays as typed.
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
