/*
 * Paints the straight bar for TMonitoringElement in layers: the normal colour over the whole area,
 * yellow then red zones running from each end to their thresholds, the value's fill, then ticks
 * with numbers, and a dashed line at the value. The pos lambda maps a scale value to a pixel along
 * the chosen axis, flipping it on a vertical bar so the minimum sits at the bottom. The span
 * lambda fills between two values across the bar's full thickness. The constructor passes
 * BarSweepMs and true for aBackAndForth to the base class.
 */
#include "barmonitoringelement.h"

#include <QPainter>

#include <algorithm>

namespace {

constexpr int BarSweepMs = 1000;

bool InsideScale(double aThreshold, double aMinimum, double aMaximum)
{
    return !std::isnan(aThreshold) && aThreshold > aMinimum && aThreshold < aMaximum;
}

// A 1-pixel line sits on a pixel's centre so that it stays crisp; the far edge stays visible.
double PixelCentre(double aCoordinate, double aLength)
{
    // Adding 0.5 to the floor centres the line on a pixel, and the clamp keeps it on the first or
    // last pixel: a coordinate of 100 in a 100-pixel length goes to 99.5. The inner max keeps the
    // clamp range valid when the length is under one pixel.
    return std::clamp(std::floor(aCoordinate) + 0.5, 0.5, std::max(0.5, aLength - 0.5));
}

} // namespace

TBarMonitoringElement::TBarMonitoringElement(QWidget* aOwner)
    : TMonitoringElement(aOwner, BarSweepMs, /*aBackAndForth=*/true)
{
}

void TBarMonitoringElement::PaintArea(QPainter& aPainter, double aWidth, double aHeight)
{
    using namespace monitoringcolors;
    aPainter.fillRect(QRectF(0, 0, aWidth, aHeight), QColor::fromRgba(NormalZone));
    const double minimum = Minimum();
    const double maximum = Maximum();
    const double range = maximum - minimum;
    // A zero or NaN range would divide by zero in pos, so the area stays in the plain normal
    // colour.
    if (range == 0 || std::isnan(range))
        return;

    // Everything is laid out along the scale's axis; "across" is the other one.
    const bool vertical = FOrientation == Qt::Vertical;
    const double along = vertical ? aHeight : aWidth;
    auto pos = [&](double aValue) {
        // On a 0..100 scale, 25 maps to 50 on a 200-pixel-wide horizontal bar, and to 150 on a
        // 200-pixel-high vertical one.
        const double p = (aValue - minimum) * along / range;
        return vertical ? aHeight - p : p;
    };
    auto span = [&](double aFrom, double aTo, const QColor& aColor) {
        const double a = pos(aFrom), b = pos(aTo);
        const QRectF rect = vertical ? QRectF(0, std::min(a, b), aWidth, std::abs(b - a))
                                     : QRectF(std::min(a, b), 0, std::abs(b - a), aHeight);
        aPainter.fillRect(rect, aColor);
    };

    if (InsideScale(LowYellow(), minimum, maximum))
        span(minimum, LowYellow(), QColor::fromRgba(YellowZone));
    if (InsideScale(LowRed(), minimum, maximum))
        span(minimum, LowRed(), QColor::fromRgba(RedZone));
    if (InsideScale(HighYellow(), minimum, maximum))
        span(HighYellow(), maximum, QColor::fromRgba(YellowZone));
    if (InsideScale(HighRed(), minimum, maximum))
        span(HighRed(), maximum, QColor::fromRgba(RedZone));

    const double value = Value();
    // The fill spans between the value and zero. On -20..80 a value of -10 fills from -10 to 0,
    // and on a scale that does not hold zero, the zero end lies past the area's edge.
    const bool hasValue = !std::isnan(value);
    // The fill starts at zero, not at the scale's minimum.
    if (hasValue)
        span(std::min(value, 0.0), std::max(value, 0.0), Color());

    const int majors = MajorTicksCount();
    if (majors >= 2) {
        aPainter.save();
        aPainter.setOpacity(TickOpacity());
        aPainter.setPen(QPen(QColor::fromRgba(Ticks), 1));
        // A tick of aLength pixels at distance aAt along the scale, from its zero end.
        auto tick = [&](double aAt, double aLength) {
            if (vertical) {
                const double y = PixelCentre(aHeight - aAt, aHeight);
                aPainter.drawLine(QPointF(0, y), QPointF(aLength, y));
            } else {
                const double x = PixelCentre(aAt, aWidth);
                aPainter.drawLine(QPointF(x, aHeight - aLength), QPointF(x, aHeight));
            }
        };
        // Majors are spread evenly over the whole length, with the first at the minimum end and
        // the last at the far end.
        const double step = along / (majors - 1);
        const int minors = MinorTicksCount();
        for (int i = 0; i < majors; ++i) {
            const double at = along * i / (majors - 1);
            tick(at, 8);
            for (int k = 1; k <= minors - 2; ++k) {
                const double minor = at + k * step / (minors - 1);
                // Minors past the far end are dropped, so the last major gets none after it.
                if (minor < along)
                    tick(minor, 4);
            }
        }
        aPainter.setFont(MarksFont());
        const QFontMetricsF metrics(aPainter.font());
        FDrawnLabels = ScaleLabels(minimum, maximum, majors, [&](double aFraction, const QString& aText) {
            const double at = along * aFraction;
            const QSizeF size(metrics.horizontalAdvance(aText), metrics.height());
            if (vertical) {
                // Each label is centred on its tick but clamped inside the area. Vertical labels
                // sit 10 pixels from the left edge, and horizontal ones sit 10 pixels above the
                // bottom.
                const double top = std::clamp(aHeight - at - size.height() / 2, 0.0, aHeight - size.height());
                return QRectF(10, top, size.width(), size.height());
            }
            const double left = std::clamp(at - size.width() / 2, 0.0, aWidth - size.width());
            return QRectF(left, aHeight - size.height() - 10, size.width(), size.height());
        });
        for (const TDrawnLabel& L : FDrawnLabels)
            aPainter.drawText(L.Box, Qt::AlignCenter, L.Text);
        aPainter.restore();
    }

    if (hasValue) {
        QPen dashed(QColor::fromRgba(Ticks), 1, Qt::DashLine);
        aPainter.setPen(dashed);
        // The dashed line marks the larger of the value and zero. That is the far end of the fill
        // for a positive value, and zero for a negative one.
        const double p = pos(std::max(value, 0.0));
        if (vertical) {
            const double y = PixelCentre(p, aHeight);
            aPainter.drawLine(QPointF(0, y), QPointF(aWidth, y));
        } else {
            const double x = PixelCentre(p, aWidth);
            aPainter.drawLine(QPointF(x, 0), QPointF(x, aHeight));
        }
    }
}
