/*
 * Paints the half-circle dial for TMonitoringElement, which supplies the scale, thresholds, value,
 * colours, tick counts and label placement, and which calls PaintArea with the area's size. The
 * dial is painted in layers: background, the band of zones, an inner half-disc that turns the band
 * into a ring, then ticks and numbers, and the needle last. Zone sectors overlap from each end,
 * and red is drawn after yellow, so red covers the outer part of the yellow sector. The
 * constructor passes DialSweepMs and false for aBackAndForth to the base class.
 */
#include "arrowmonitoringelement.h"

#include <QPainter>
#include <QPainterPath>

#include <algorithm>
#include <numbers>

namespace {

constexpr int DialSweepMs = 500;

// Angles are on the screen with y pointing down: 180 left, 270 up, 360 right.
QPointF PointAt(QPointF aCentre, double aRadiusX, double aRadiusY, double aDegrees)
{
    // Degrees become radians. At 270 the cosine is 0 and the sine is -1, so the point lies
    // aRadiusY straight above the centre.
    const double rad = aDegrees * std::numbers::pi / 180.0;
    return {aCentre.x() + aRadiusX * std::cos(rad), aCentre.y() + aRadiusY * std::sin(rad)};
}

// A pie sector from the centre; Qt counts angles the other way round, in 1/16 degree.
void FillPie(QPainter& aPainter, QPointF aCentre, QSizeF aRadii, double aStart, double aSweep, const QColor& aColor)
{
    const QRectF box(aCentre.x() - aRadii.width(), aCentre.y() - aRadii.height(), 2 * aRadii.width(),
                     2 * aRadii.height());
    aPainter.setPen(Qt::NoPen);
    aPainter.setBrush(aColor);
    // Negating turns the screen-down angles into Qt's counter-clockwise ones. A start of 180 and a
    // sweep of 90 become -2880 and -1440, which is the left quarter rising to the top.
    aPainter.drawPie(box, qRound(-aStart * 16), qRound(-aSweep * 16));
}

bool InsideScale(double aThreshold, double aMinimum, double aMaximum)
{
    // Only a threshold strictly between the ends gets a sector, and NaN counts as no threshold.
    return !std::isnan(aThreshold) && aThreshold > aMinimum && aThreshold < aMaximum;
}

} // namespace

TArrowMonitoringElement::TArrowMonitoringElement(QWidget* aOwner)
    : TMonitoringElement(aOwner, DialSweepMs, /*aBackAndForth=*/false)
{
}

void TArrowMonitoringElement::PaintArea(QPainter& aPainter, double aWidth, double aHeight)
{
    using namespace monitoringcolors;
    const QColor background = QColor::fromRgba(DialBackground);
    aPainter.fillRect(QRectF(0, 0, aWidth, aHeight), background);
    const double minimum = Minimum();
    const double maximum = Maximum();
    const double range = maximum - minimum;
    // A zero or NaN range would divide by zero in the angle below, so only the background is
    // drawn.
    if (range == 0 || std::isnan(range))
        return;

    // The needle shows the value clamped to the scale; the alarm has judged the value as written.
    const double value = Value();
    const bool hasNeedle = !std::isnan(value);
    // Maps the scale onto 180 degrees (minimum, left) through the top to 360 (maximum, right). On
    // a 0..100 scale, a value of 25 gives 225. The clamp bounds use min and max, so a scale with
    // its minimum above its maximum still clamps.
    const double theta = hasNeedle ? 180.0 + (std::clamp(value, std::min(minimum, maximum),
                                                         std::max(minimum, maximum)) - minimum) * 180.0 / range
                                   : 0.0;

    // The pivot sits near the bottom edge. The outer radii leave a 2.5% margin at each side and
    // reach 0.9 of the height upward.
    const QPointF centre(aWidth / 2, 0.95 * aHeight);
    const QSizeF outer(aWidth / 2 - 0.025 * aWidth, 0.9 * aHeight);
    const QSizeF inner(0.75 * outer.width(), 0.75 * outer.height());
    auto sweepOf = [&](double aThreshold) { return (aThreshold - minimum) * 180.0 / range; };

    FillPie(aPainter, centre, outer, 180, 180, QColor::fromRgba(NormalZone));
    if (InsideScale(LowYellow(), minimum, maximum)) {
        // The low yellow sector takes the element's colour only while the value lies in it and is
        // not below low red, because in that case the red sector takes the colour instead.
        const bool holds = hasNeedle && value < LowYellow() && !IsBelowLowRed();
        FillPie(aPainter, centre, outer, 180, sweepOf(LowYellow()), holds ? Color() : QColor::fromRgba(YellowZone));
    }
    // Drawn after the yellow sector, so red overwrites the part of yellow that lies between the
    // left end and LowRed.
    if (InsideScale(LowRed(), minimum, maximum))
        FillPie(aPainter, centre, outer, 180, sweepOf(LowRed()), IsBelowLowRed() ? Color() : QColor::fromRgba(RedZone));
    if (InsideScale(HighYellow(), minimum, maximum)) {
        const double s = sweepOf(HighYellow());
        const bool holds = hasNeedle && value > HighYellow() && !IsAboveHighRed();
        // High zones run from their threshold to the right end. On 0..100 with HighYellow at 80, s
        // is 144, so the sector starts at 324 and sweeps 36.
        FillPie(aPainter, centre, outer, 180 + s, 180 - s, holds ? Color() : QColor::fromRgba(YellowZone));
    }
    if (InsideScale(HighRed(), minimum, maximum)) {
        const double s = sweepOf(HighRed());
        FillPie(aPainter, centre, outer, 180 + s, 180 - s, IsAboveHighRed() ? Color() : QColor::fromRgba(RedZone));
    }
    // A full disc of background at 0.75 of the radii hides the band's inside, so only an outer
    // ring of zones stays visible.
    FillPie(aPainter, centre, inner, 180, 360, background);

    const int majors = MajorTicksCount();
    if (majors >= 2) {
        aPainter.save();
        aPainter.setOpacity(TickOpacity());
        aPainter.setPen(QPen(QColor::fromRgba(Ticks), 1));
        // Major ticks split the half circle evenly: 5 majors are 45 degrees apart.
        const double step = 180.0 / (majors - 1);
        const int minors = MinorTicksCount();
        auto tick = [&](double aDegrees, double aFrom, double aTo) {
            // Ticks reach inward from the ring's inner edge: majors run from 1 to 8 pixels in,
            // minors to 4.
            aPainter.drawLine(PointAt(centre, inner.width() - aFrom, inner.height() - aFrom, aDegrees),
                              PointAt(centre, inner.width() - aTo, inner.height() - aTo, aDegrees));
        };
        for (int i = 0; i < majors; ++i) {
            const double a = 180.0 + i * step;
            tick(a, 1, 8);
            // The last major has no minors after it. The minor count includes both majors, so a
            // count of 5 puts 3 marks between each pair.
            if (i < majors - 1)
                for (int k = 1; k <= minors - 2; ++k)
                    tick(a + k * step / (minors - 1), 1, 4);
        }
        if (FShowMarks) {
            aPainter.setFont(MarksFont());
            const QFontMetricsF metrics(aPainter.font());
            // A small dial shows fewer numbers rather than numbers run together; the end always.
            FDrawnLabels = ScaleLabels(minimum, maximum, majors, [&](double aFraction, const QString& aText) {
                const QPointF at =
                    PointAt(centre, inner.width() - 18, inner.height() - 18, 180.0 + 180.0 * aFraction);
                // The height is the ascent only, which keeps the box tight around digits. Drawing
                // widens it by 2 and 4 pixels so the glyphs are not clipped.
                const QSizeF size(metrics.tightBoundingRect(aText).width(), metrics.ascent());
                return QRectF(at.x() - size.width() / 2, at.y() - size.height() / 2, size.width(), size.height());
            });
            for (const TDrawnLabel& L : FDrawnLabels)
                aPainter.drawText(L.Box.adjusted(-2, -4, 2, 4), Qt::AlignCenter, L.Text);
        }
        aPainter.restore();
    }

    if (hasNeedle) {
        const double rad = theta * std::numbers::pi / 180.0;
        constexpr double Side = 1.9198622; // 110 degrees: the needle's base lies behind the centre
        const QPointF tip(centre.x() + outer.width() * std::cos(rad), centre.y() + outer.height() * std::sin(rad));
        // The needle is a kite: the centre, a point 5 pixels out on each side, and the tip on the
        // outer edge of the band.
        const QPointF needle[4] = {centre, centre + 5 * QPointF(std::cos(rad - Side), std::sin(rad - Side)), tip,
                                   centre + 5 * QPointF(std::cos(rad + Side), std::sin(rad + Side))};
        aPainter.setPen(Qt::NoPen);
        aPainter.setBrush(QColor::fromRgba(Needle));
        aPainter.drawPolygon(needle, 4);
    }
}
