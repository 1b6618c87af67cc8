/*
 * Implements the value and alarm behaviour the indicators share. SetValue stores the value and
 * applies the threshold rule, which starts or stops a looping colour animation through StartAlarm
 * and StopAlarm. The animation only updates FColor; a separate timer repaints every AlarmRepaintMs
 * while an alarm runs. paintEvent sets up a 1-pixel margin and clip, clears FDrawnLabels and hands
 * the area to the subclass's PaintArea. The static helpers choose which scale numbers to draw so
 * that none touch.
 */
#include "monitoringelement.h"

#include <QEvent>
#include <QPainter>
#include <QTimer>
#include <QVariantAnimation>

#include <algorithm>
#include <cmath>

TMonitoringElement::TMonitoringElement(QWidget* aOwner, int aSweepMs, bool aBackAndForth)
    : QWidget(aOwner), FBackAndForth(aBackAndForth), FAlarmColorAnimation(new QVariantAnimation(this)),
      FAlarmRepaintTimer(new QTimer(this))
{
    // Eleven flashing dials must stay cheap: a repaint per animation frame would cost several
    // per cent of a core; a few colour steps per sweep read as the same flashing.
    FAlarmRepaintTimer->setInterval(AlarmRepaintMs);
    // qOverload selects the parameterless update() as the slot.
    connect(FAlarmRepaintTimer, &QTimer::timeout, this, qOverload<>(&QWidget::update));
    // A back-and-forth sweep is one loop of twice the sweep's length.
    FAlarmColorAnimation->setDuration(aBackAndForth ? 2 * aSweepMs : aSweepMs);
    FAlarmColorAnimation->setLoopCount(-1);
    FAlarmColorAnimation->setEasingCurve(QEasingCurve::Linear);
    // The colour is only stored, with no update; the repaint timer picks it up.
    connect(FAlarmColorAnimation, &QVariantAnimation::valueChanged, this,
            [this](const QVariant& aColor) { FColor = aColor.value<QColor>(); });
    setAttribute(Qt::WA_OpaquePaintEvent, false);
}

void TMonitoringElement::SetValue(double aValue)
{
    FValue = aValue;
    const bool valueSet = !std::isnan(aValue);
    // Red is tested first, so it wins over yellow. With high yellow 20 and high red 30, 25 flashes
    // yellow, 31 flashes red, and 18 or NaN stops the alarm. A value below low yellow flashes
    // yellow even when no high thresholds are set.
    if (IsBelowLowRed() || IsAboveHighRed())
        StartAlarm(monitoringcolors::RedStart, monitoringcolors::RedStop, TAlarmState::Red);
    else if (valueSet && !std::isnan(FLowYellow) && aValue < FLowYellow)
        StartAlarm(monitoringcolors::YellowStart, monitoringcolors::YellowStop, TAlarmState::Yellow);
    else if (!valueSet || std::isnan(FHighYellow) || aValue <= FHighYellow)
        StopAlarm();
    else
        StartAlarm(monitoringcolors::YellowStart, monitoringcolors::YellowStop, TAlarmState::Yellow);
    update();
}

void TMonitoringElement::SetColor(const QColor& aColor)
{
    if (aColor == FColor)
        return;
    FColor = aColor;
    update();
}

void TMonitoringElement::StartAlarm(QRgb aStart, QRgb aStop, TAlarmState aState)
{
    // The same alarm again (a new reading every second) keeps flashing without a restart.
    if (FAlarmState == aState && FAlarmColorAnimation->state() == QAbstractAnimation::Running)
        return;
    FAlarmState = aState;
    FAlarmColorAnimation->stop();
    const QColor start = QColor::fromRgba(aStart);
    const QColor stop = QColor::fromRgba(aStop);
    // Clears the key values of an earlier alarm, including any midpoint, before the new colours
    // are set.
    FAlarmColorAnimation->setKeyValues({});
    FAlarmColorAnimation->setStartValue(start);
    if (FBackAndForth)
        FAlarmColorAnimation->setKeyValueAt(0.5, stop);
    FAlarmColorAnimation->setEndValue(FBackAndForth ? start : stop);
    // Shows the first colour at once, with a repaint, instead of waiting for the first animation
    // frame.
    SetColor(start);
    FAlarmColorAnimation->start();
    FAlarmRepaintTimer->start();
}

void TMonitoringElement::StopAlarm()
{
    FAlarmState = TAlarmState::None;
    FAlarmColorAnimation->stop();
    FAlarmRepaintTimer->stop();
    // SetColor repaints only when the colour actually differs.
    SetColor(QColor::fromRgba(monitoringcolors::Normal));
}

QStringList TMonitoringElement::MajorTickLabels(double aMinimum, double aMaximum, int aMajorTicksCount)
{
    QStringList labels;
    if (aMajorTicksCount < 2)
        return labels;
    const double range = aMaximum - aMinimum;
    for (int i = 0; i < aMajorTicksCount; ++i) {
        // For 0 ... 55 with 11 ticks, the values are 5.5 apart, and each is printed rounded to a
        // whole number.
        double value = aMinimum + i * range / (aMajorTicksCount - 1);
        if (std::abs(value) < 0.5)
            value = 0; // no "-0"
        labels << QString::asprintf("%.0f", value);
    }
    return labels;
}

std::vector<TMonitoringElement::TDrawnLabel> TMonitoringElement::ScaleLabels(
    double aMinimum, double aMaximum, int aMajorTicksCount,
    const std::function<QRectF(double aFraction, const QString& aText)>& aBox)
{
    // A scale with no length, or with fewer than two ticks, gets no numbers.
    if (aMajorTicksCount < 2 || !(aMaximum > aMinimum))
        return {};
    const auto apart = [](const std::vector<TDrawnLabel>& aLabels) {
        constexpr double Across = 4, Down = 3; // pixels between two numbers side by side, stacked
        for (size_t i = 0; i < aLabels.size(); ++i)
            for (size_t j = i + 1; j < aLabels.size(); ++j)
                if (aLabels[i].Box.adjusted(-Across, -Down, Across, Down).intersects(aLabels[j].Box))
                    return false;
        return true;
    };
    const auto labels = [&](int aCount) {
        std::vector<TDrawnLabel> L;
        const QStringList ticks = MajorTickLabels(aMinimum, aMaximum, aCount);
        for (int k = 0; k < aCount; ++k) {
            const double fraction = double(k) / (aCount - 1);
            L.push_back({ticks[k], aBox(fraction, ticks[k])});
        }
        return L;
    };
    // Numbers on ticks first (every k-th, k dividing the scale's ticks evenly), then whole numbers
    // between them (0 ... 55 in 11 steps: 0, 11, 22, ...), never 0, 13.75, ...
    std::vector<int> counts{aMajorTicksCount};
    for (int n = aMajorTicksCount - 1; n > 2; --n)
        if ((aMajorTicksCount - 1) % (n - 1) == 0)
            counts.push_back(n);
    const double range = aMaximum - aMinimum;
    // Whole-number steps are sought only when both the range and the minimum are whole numbers,
    // within 1e-9.
    if (std::abs(range - std::round(range)) < 1e-9 && std::abs(aMinimum - std::round(aMinimum)) < 1e-9)
        for (int n = aMajorTicksCount - 1; n > 2; --n) {
            const double step = range / (n - 1);
            if (std::abs(step - std::round(step)) < 1e-9 && std::find(counts.begin(), counts.end(), n) == counts.end())
                counts.push_back(n);
        }
    counts.push_back(2);
    for (int n : counts) {
        std::vector<TDrawnLabel> L = labels(n);
        if (apart(L))
            return L;
    }
    // When even the two ends collide, only the first number is kept.
    std::vector<TDrawnLabel> first = labels(2);
    first.resize(1);
    return first;
}

std::vector<int> TMonitoringElement::FittingLabels(const std::vector<QRectF>& aBoxes)
{
    // At least this many pixels between two numbers side by side, and between two stacked.
    constexpr double Across = 4, Down = 3;
    const int count = int(aBoxes.size());
    const auto apart = [&](const std::vector<int>& aShown, int aIndex) {
        // Only the candidate's box is widened, so the required gap is Across pixels side by side
        // and Down pixels stacked.
        const QRectF box = aBoxes[size_t(aIndex)].adjusted(-Across, -Down, Across, Down);
        for (int i : aShown)
            if (box.intersects(aBoxes[size_t(i)]))
                return false;
        return true;
    };
    // Tries every number, then every second, and so on, and takes the first spacing where no
    // number touches an earlier one. With 11 boxes, if step 3 is the first that fits, 0, 3, 6 and
    // 9 are kept, and 10 is added only if it also keeps apart.
    for (int step = 1; step < count; ++step) {
        std::vector<int> shown;
        bool fits = true;
        for (int i = 0; i < count && fits; i += step) {
            fits = apart(shown, i);
            shown.push_back(i);
        }
        if (!fits)
            continue;
        if (shown.back() != count - 1 && apart(shown, count - 1))
            shown.push_back(count - 1);
        return shown;
    }
    // Reached for a single box, where no step is tried, or when every step collides; either way
    // only the first number stays.
    return count > 0 ? std::vector<int>{0} : std::vector<int>{};
}

QFont TMonitoringElement::MarksFont()
{
    QFont font;
    // The size is set in pixels rather than points.
    font.setPixelSize(12);
    return font;
}

void TMonitoringElement::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::TextAntialiasing);
    // The paint area is the widget less a 1-pixel margin on each side, and it is never negative.
    const double width = std::max(0, this->width() - 2);
    const double height = std::max(0, this->height() - 2);
    painter.translate(1, 1);
    painter.setClipRect(QRectF(0, 0, width, height));
    // Subclasses refill this list during PaintArea, so DrawnLabels always reflects only the last
    // paint.
    FDrawnLabels.clear();
    PaintArea(painter, width, height);
}

void TMonitoringElement::changeEvent(QEvent* aEvent)
{
    // Ticks and numbers change opacity with the enabled state through TickOpacity, so a change of
    // that state needs a repaint.
    if (aEvent->type() == QEvent::EnabledChange)
        update();
    QWidget::changeEvent(aEvent);
}
