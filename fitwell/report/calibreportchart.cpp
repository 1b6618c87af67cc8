/*
 * Draws a calibration chart into a given rectangle. The axis ranges come from every finite point
 * of the calibration and of the optional as-found calibration; they are padded, split into round
 * steps, and the plot area is then sized around the widest Y tick label. Grid, frame, tick labels
 * and axis titles are drawn first. Then, clipped to the plot, come the fitted curve over the
 * active X span, the as-found points as crosses, and each point as a filled circle (active) or a
 * square coloured by its check result. A legend goes underneath, and the painter's state is saved
 * on entry and restored at the end.
 */
#include "calibreportchart.h"

#include <QPainter>
#include <QPainterPath>

#include <algorithm>
#include <cmath>

namespace {
// Starts inverted (Low at +inf, High at -inf) so the first finite value sets both ends; non-finite
// values never enter.
struct TRange {
    double Low = INFINITY, High = -INFINITY;
    void Add(double aValue)
    {
        if (std::isfinite(aValue)) {
            Low = std::min(Low, aValue);
            High = std::max(High, aValue);
        }
    }
    // True for the untouched inverted range, that is, when no finite value was added.
    bool Empty() const { return !(Low <= High); }
    // A little room on both sides; a single value gets a unit around it.
    void Pad()
    {
        // With no values the range becomes 0..1, so the px and py scalings never divide by zero.
        if (Empty()) {
            Low = 0;
            High = 1;
        }
        const double span = High - Low;
        // Example: 0..50 has span 50, so the pad is 3, giving -3..53. A lone 20 gets max(1, 2) =
        // 2, giving 18..22. A lone 0 gets 1, giving -1..1.
        const double pad = span > 0 ? span * 0.06 : std::max(1.0, std::abs(Low) * 0.1);
        Low -= pad;
        High += pad;
    }
};

// Picks the smallest of 1, 2, 5 or 10 times a power of ten that is at least a sixth of the span,
// which gives about six grid intervals. Example: span 56 gives raw 9.33 and magnitude 1; 1, 2 and
// 5 are too small, so the step is 10.
double NiceStep(double aSpan)
{
    const double raw = aSpan / 6;
    const double magnitude = std::pow(10.0, std::floor(std::log10(raw)));
    for (double m : {1.0, 2.0, 5.0, 10.0})
        if (raw <= m * magnitude)
            return m * magnitude;
    return 10 * magnitude;
}

QString TickText(double aValue, double aStep)
{
    // Decimals follow the step: 0.5 gives floor(log10) = -1, so 1 decimal; a step of 10 gives -1,
    // clamped to 0.
    const int decimals = std::clamp(int(-std::floor(std::log10(aStep))), 0, 6);
    // Values within a billionth of a step of zero, left by repeated step additions, print as plain
    // zero.
    return LocaleFixed(std::abs(aValue) < aStep * 1e-9 ? 0.0 : aValue, decimals);
}
} // namespace

void PaintCalibChart(QPainter& aPainter, const QRectF& aRect, const TQScheme& aScheme, const TCalib& aCalib,
                     const TCalib* aAsFound, const std::optional<TCheckTolerance>& aTolerance)
{
    aPainter.save();
    aPainter.setRenderHint(QPainter::Antialiasing);
    const QFontMetricsF fm(aPainter.font());
    // All spacing is in multiples of the font's line height, so the layout scales with the
    // device's resolution.
    const double lineH = fm.height();
    TRange xr, yr;
    for (const TCalibPoint& p : aCalib.Points) {
        xr.Add(p.X);
        yr.Add(p.Y);
    }
    if (aAsFound)
        for (const TCalibPoint& p : aAsFound->Points) {
            xr.Add(p.X);
            yr.Add(p.Y);
        }
    xr.Pad();
    yr.Pad();
    const double xStep = NiceStep(xr.High - xr.Low), yStep = NiceStep(yr.High - yr.Low);

    // The widest Y tick label is measured over the same values the tick loop later draws, so the
    // plot's left edge leaves room for it.
    double labelW = 0;
    for (double v = std::ceil(yr.Low / yStep) * yStep; v <= yr.High; v += yStep)
        labelW = std::max(labelW, fm.horizontalAdvance(TickText(v, yStep)));
    // Leaves room on the left for the labels and the rotated Y title, and 4.2 lines below for the
    // X tick labels, the X title and the legend.
    const QRectF plot(aRect.left() + labelW + lineH * 1.6, aRect.top() + lineH * 0.5,
                      aRect.width() - labelW - lineH * 2.0, aRect.height() - lineH * 4.2);
    auto px = [&](double x) { return plot.left() + (x - xr.Low) / (xr.High - xr.Low) * plot.width(); };
    auto py = [&](double y) { return plot.bottom() - (y - yr.Low) / (yr.High - yr.Low) * plot.height(); };

    // Grid, ticks, axis titles.
    const double hair = std::max(0.5, lineH / 24);
    aPainter.setPen(QPen(QColor(220, 220, 220), hair));
    for (double v = std::ceil(xr.Low / xStep) * xStep; v <= xr.High; v += xStep)
        aPainter.drawLine(QPointF(px(v), plot.top()), QPointF(px(v), plot.bottom()));
    for (double v = std::ceil(yr.Low / yStep) * yStep; v <= yr.High; v += yStep)
        aPainter.drawLine(QPointF(plot.left(), py(v)), QPointF(plot.right(), py(v)));
    aPainter.setPen(QPen(Qt::black, hair * 1.5));
    aPainter.drawRect(plot);
    for (double v = std::ceil(xr.Low / xStep) * xStep; v <= xr.High; v += xStep)
        aPainter.drawText(QRectF(px(v) - 40 * lineH, plot.bottom() + lineH * 0.2, 80 * lineH, lineH), Qt::AlignHCenter,
                          TickText(v, xStep));
    for (double v = std::ceil(yr.Low / yStep) * yStep; v <= yr.High; v += yStep)
        aPainter.drawText(QRectF(plot.left() - labelW - lineH * 0.4, py(v) - lineH / 2, labelW, lineH),
                          Qt::AlignRight | Qt::AlignVCenter, TickText(v, yStep));
    auto title = [](const QString& aName, const QString& aSymbol) {
        return aSymbol.isEmpty() ? aName : QStringLiteral("%1, %2").arg(aName, aSymbol);
    };
    aPainter.drawText(QRectF(plot.left(), plot.bottom() + lineH * 1.2, plot.width(), lineH), Qt::AlignHCenter,
                      title(aScheme.FXName, aScheme.FXSymbol));
    aPainter.save();
    // The Y title is drawn in a frame turned -90° about a point at the left edge, level with the
    // plot's centre; the inner save/restore undoes the turn.
    aPainter.translate(aRect.left() + lineH * 0.1, plot.center().y());
    aPainter.rotate(-90);
    aPainter.drawText(QRectF(-plot.height() / 2, 0, plot.height(), lineH), Qt::AlignHCenter,
                      title(aScheme.FYName, aScheme.FYSymbol));
    aPainter.restore();

    // Keeps the curve and the markers of far points inside the frame.
    aPainter.setClipRect(plot);
    // The curve between the first and the last active X.
    TRange active;
    for (const TCalibPoint& p : aCalib.Points)
        if (p.Active)
            active.Add(p.X);
    // The curve needs at least three active points and a finite active span; 240 segments sample
    // CCalc evenly from the first to the last active X.
    if (aCalib.ActivePointsCount() >= 3 && !active.Empty()) {
        QPainterPath path;
        const int samples = 240;
        for (int i = 0; i <= samples; ++i) {
            const double x = active.Low + (active.High - active.Low) * i / samples;
            const QPointF at(px(x), py(aCalib.CCalc(float(x))));
            if (i == 0)
                path.moveTo(at);
            else
                path.lineTo(at);
        }
        aPainter.setPen(QPen(QColor(30, 90, 200), hair * 2.5));
        aPainter.setBrush(Qt::NoBrush);
        aPainter.drawPath(path);
    }
    const double r = lineH * 0.28;
    if (aAsFound) {
        aPainter.setPen(QPen(QColor(120, 120, 120), hair * 2));
        for (const TCalibPoint& p : aAsFound->Points)
            if (p.Active && std::isfinite(p.X) && std::isfinite(p.Y)) {
                const QPointF c(px(p.X), py(p.Y));
                aPainter.drawLine(c + QPointF(-r, -r), c + QPointF(r, r));
                aPainter.drawLine(c + QPointF(-r, r), c + QPointF(r, -r));
            }
    }
    // Indexed in step with aCalib.Points below, so entry i gives the check result of point i.
    const std::vector<TPointDeviation> deviations = PointDeviations(aCalib, aTolerance, aScheme.FYDecimal);
    for (size_t i = 0; i < aCalib.Points.size(); ++i) {
        const TCalibPoint& p = aCalib.Points[i];
        if (!std::isfinite(p.X) || !std::isfinite(p.Y))
            continue;
        const QPointF c(px(p.X), py(p.Y));
        if (p.Active) {
            aPainter.setPen(QPen(QColor(20, 50, 140), hair));
            aPainter.setBrush(QColor(30, 90, 200));
            aPainter.drawEllipse(c, r, r);
        } else {
            const auto& pass = deviations[i].Pass;
            // Inactive points are the check points: no result is orange, a pass is green, a
            // failure is red.
            const QColor colour = !pass ? QColor(200, 130, 0) : *pass ? QColor(0, 150, 60) : QColor(210, 30, 30);
            aPainter.setPen(QPen(colour, hair * 2));
            aPainter.setBrush(Qt::NoBrush);
            aPainter.drawRect(QRectF(c.x() - r, c.y() - r, 2 * r, 2 * r));
        }
    }
    // Turned off so the legend below the plot is not clipped away.
    aPainter.setClipping(false);

    // Legend under the axis title.
    double x = plot.left();
    const double y = plot.bottom() + lineH * 2.6;
    auto legend = [&](const QString& aText, auto aMark) {
        aMark(QPointF(x + r, y + lineH / 2));
        aPainter.setPen(Qt::black);
        aPainter.drawText(QPointF(x + 3 * r, y + fm.ascent()), aText);
        // Each entry moves x past its mark, its text and one line-height of gap.
        x += 3 * r + fm.horizontalAdvance(aText) + lineH;
    };
    legend(QStringLiteral("кривая и её точки"), [&](QPointF c) {
        aPainter.setPen(QPen(QColor(20, 50, 140), hair));
        aPainter.setBrush(QColor(30, 90, 200));
        aPainter.drawEllipse(c, r, r);
    });
    // The legend's square is always drawn green, whatever the check results.
    legend(QStringLiteral("контрольные точки"), [&](QPointF c) {
        aPainter.setPen(QPen(QColor(0, 150, 60), hair * 2));
        aPainter.setBrush(Qt::NoBrush);
        aPainter.drawRect(QRectF(c.x() - r, c.y() - r, 2 * r, 2 * r));
    });
    if (aAsFound)
        legend(QStringLiteral("точки до записи"), [&](QPointF c) {
            aPainter.setPen(QPen(QColor(120, 120, 120), hair * 2));
            aPainter.drawLine(c + QPointF(-r, -r), c + QPointF(r, r));
            aPainter.drawLine(c + QPointF(-r, r), c + QPointF(r, -r));
        });
    aPainter.restore();
}
