/*
 * Draws a calibration: graph 0 is the fitted curve, the next three hold the points split by
 * colour, and a badge shows a dragged point's values. Attach stores the scheme and calibration
 * without owning them, ShowGraphic rebuilds all data and plans each axis's range, and ApplyRanges
 * applies those plans unless the user has zoomed or panned. Ctrl with the left button drags a
 * point within the scheme's limits and EndDrag marks it as set by hand; the middle button asks for
 * a new point, and a double click resets the zoom.
 */
#include "calibchart.h"

#include <QLabel>

#include <cmath>
#include <limits>

namespace {
const QColor kCurveColor(68, 102, 163);
// Point colours of TCalibPoint::GetAlphaColor, one series each.
const uint32_t kPointColors[] = {0xFF4466A3u, 0xFF44A366u, 0xFFFF0000u};
constexpr double kHitRadius = 9; // pixels

bool SchemeGivesLimits(float aMin, float aMax)
{
    // Limits equal to a default scheme's count as not given, as do non-finite or reversed ones.
    return aMin != TQScheme().FXMin && aMax != TQScheme().FXMax && std::isfinite(aMin) && std::isfinite(aMax)
           && aMin < aMax;
}
} // namespace

TCalibChart::TCalibChart(QWidget* aParent) : QCustomPlot(aParent)
{
    setObjectName(QStringLiteral("CalibChart"));
    setMouseTracking(true);
    setFocusPolicy(Qt::ClickFocus);
    setInteractions(QCP::iRangeZoom | QCP::iRangeDrag);
    setNotAntialiasedElements(QCP::aeNone);
    // Created first, so it is graph 0; the point series follow in the order of kPointColors.
    FastLineSeries = addGraph();
    FastLineSeries->setPen(QPen(kCurveColor, 2));
    FastLineSeries->setLineStyle(QCPGraph::lsLine);
    for (uint32_t argb : kPointColors) {
        QCPGraph* series = addGraph();
        series->setLineStyle(QCPGraph::lsNone);
        const QColor color = QColor::fromRgba(argb);
        series->setScatterStyle(QCPScatterStyle(QCPScatterStyle::ssDiamond, color.darker(130), color, 11));
        FPointSeries.push_back(series);
    }
    xAxis->grid()->setSubGridVisible(true);
    yAxis->grid()->setSubGridVisible(true);
    // User zoom or pan: keep the ranges until a reset.
    connect(this, &QCustomPlot::mouseMove, this, [this](QMouseEvent* e) {
        // A left-button drag that is neither a point drag nor a Ctrl press is the chart's own pan,
        // and from then on the ranges are kept.
        if ((e->buttons() & Qt::LeftButton) && FDragPointIndex < 0 && !(e->modifiers() & Qt::ControlModifier))
            FZoomed = true;
    });

    lbDragPoint = new QLabel(QStringLiteral("X: --- Y: ---"), this);
    lbDragPoint->setObjectName(QStringLiteral("lbDragPoint"));
    QFont mono(QStringLiteral("DejaVu Sans Mono"));
    mono.setStyleHint(QFont::Monospace);
    mono.setPointSize(22);
    lbDragPoint->setFont(mono);
    lbDragPoint->setStyleSheet(QStringLiteral(
        "QLabel { background: rgba(200, 30, 30, 220); color: white; border-radius: 10px; padding: 4px 10px; }"));
    // The badge lets mouse events through, so a drag under it keeps reaching the chart.
    lbDragPoint->setAttribute(Qt::WA_TransparentForMouseEvents);
    lbDragPoint->hide();
}

void TCalibChart::Attach(const TQScheme* aPQScheme, TCalib* aPCalib)
{
    // ShowGraphic and the mouse handlers do nothing with these while either is null.
    FPQScheme = aPQScheme;
    FPCalib = aPCalib;
}

void TCalibChart::AdjustToScheme()
{
    if (!FPQScheme)
        return;
    xAxis->setLabel(QuantityTitle(FPQScheme->FXName, FPQScheme->FXSymbol));
    yAxis->setLabel(QuantityTitle(FPQScheme->FYName, FPQScheme->FYSymbol));
}

void TCalibChart::UpdatePointSeries()
{
    // Needs FPCalib set. Any colour other than the first two goes to the third series; points
    // missing X or Y are not drawn.
    QVector<double> xs[3], ys[3];
    for (const TCalibPoint& p : FPCalib->Points) {
        if (std::isnan(p.X) || std::isnan(p.Y))
            continue;
        const uint32_t color = p.GetAlphaColor();
        const int series = color == kPointColors[0] ? 0 : color == kPointColors[1] ? 1 : 2;
        xs[series].append(p.X);
        ys[series].append(p.Y);
    }
    for (int i = 0; i < 3; ++i)
        FPointSeries[size_t(i)]->setData(xs[i], ys[i]);
}

void TCalibChart::ShowGraphic()
{
    FastLineSeries->data()->clear();
    for (QCPGraph* series : FPointSeries)
        series->data()->clear();
    // Plans are reset, so a calibration without usable values falls back to the scheme's limits or
    // to automatic fitting.
    FBottomPlan = FLeftPlan = TAxisPlan();
    if (!FPQScheme || !FPCalib) {
        replot(rpQueuedReplot);
        return;
    }
    // Bounds over every point that has values (numbers only; NaN never compares; the loader turns
    // what a single cannot hold into NaN, so a damaged file cannot stretch them).
    double minX = std::numeric_limits<double>::infinity(), maxX = -minX, minY = minX, maxY = -minX;
    int count = 0;
    for (const TCalibPoint& p : FPCalib->Points) {
        if (!std::isnan(p.X)) {
            minX = std::min(minX, double(p.X));
            maxX = std::max(maxX, double(p.X));
        }
        if (!std::isnan(p.Y)) {
            minY = std::min(minY, double(p.Y));
            maxY = std::max(maxY, double(p.Y));
        }
        // count includes points without values, so two table rows are enough to plan from data
        // even if one row is empty.
        ++count;
    }
    UpdatePointSeries();
    auto widen = [](double& aMin, double& aMax) {
        // A span of 10 to 40 becomes 0 to 50; equal values of 5 become 4 to 6.
        const double span = aMax - aMin;
        if (span > 0) {
            aMin -= span / 3;
            aMax += span / 3;
        } else { // all values equal: a unit on each side
            aMin -= 1;
            aMax += 1;
        }
    };
    // Y is planned from data only together with X; otherwise the scheme's limits are used where
    // given and the axis is left automatic where not.
    if (std::isfinite(minX) && count >= 2) {
        widen(minX, maxX);
        FBottomPlan = {true, minX, maxX};
        if (std::isfinite(minY)) {
            widen(minY, maxY);
            FLeftPlan = {true, minY, maxY};
        }
    } else {
        if (SchemeGivesLimits(FPQScheme->FXMin, FPQScheme->FXMax))
            FBottomPlan = {true, FPQScheme->FXMin, FPQScheme->FXMax};
        if (SchemeGivesLimits(FPQScheme->FYMin, FPQScheme->FYMax))
            FLeftPlan = {true, FPQScheme->FYMin, FPQScheme->FYMax};
    }
    // CCalc gives 0 below the first active point, meaning "not evaluated": the curve starts there.
    double firstActive = std::numeric_limits<double>::quiet_NaN(), lastX = -std::numeric_limits<double>::infinity();
    // lastX is the largest finite X over all points, active or not, so the curve runs to the
    // table's right end.
    for (const TCalibPoint& p : FPCalib->Points) {
        if (p.Active && std::isnan(firstActive))
            firstActive = p.X; // CCalc's own boundary: the first active point in table order
        if (std::isfinite(p.X))
            lastX = std::max(lastX, double(p.X));
    }
    // A curve needs three active points; a NaN X on the first active point draws none.
    if (FPCalib->ActivePointsCount() >= 3 && std::isfinite(firstActive) && lastX >= firstActive) {
        QVector<double> cx, cy;
        cx.reserve(101);
        cy.reserve(101);
        for (int j = 0; j <= 100; ++j) {
            // 101 evenly spaced samples, at each whole unit from 0 to 100 for example; non-finite
            // results are dropped.
            const double x = firstActive + j * (lastX - firstActive) / 100;
            try {
                const float y = FPCalib->CCalc(float(x));
                if (std::isfinite(y)) {
                    cx.append(x);
                    cy.append(y);
                }
            } catch (...) {
                // one x that cannot be computed leaves a gap there only
            }
        }
        FastLineSeries->setData(cx, cy, true);
    }
    ApplyRanges();
    replot(rpQueuedReplot);
}

void TCalibChart::ApplyRanges()
{
    // While zoomed or panned, new data keeps the user's view until ResetZoom.
    if (FZoomed)
        return;
    auto apply = [this](QCPAxis* aAxis, const TAxisPlan& aPlan) {
        if (aPlan.Manual && std::isfinite(aPlan.Min) && std::isfinite(aPlan.Max)) {
            aAxis->setRange(aPlan.Min, aPlan.Max);
            return;
        }
        // Automatic: fit the data, or a unit range around it.
        bool found = false;
        QCPRange range;
        // Without a manual plan the axis spans the union of all graphs' ranges, keys for x and
        // values for y; no data gives 0 to 1, and a zero-width range is widened by one on each
        // side.
        for (int i = 0; i < graphCount(); ++i) {
            bool ok = false;
            const QCPRange r = aAxis == xAxis ? graph(i)->getKeyRange(ok) : graph(i)->getValueRange(ok);
            if (ok) {
                range = found ? QCPRange(std::min(range.lower, r.lower), std::max(range.upper, r.upper)) : r;
                found = true;
            }
        }
        if (!found)
            range = QCPRange(0, 1);
        if (range.size() <= 0)
            range = QCPRange(range.lower - 1, range.upper + 1);
        aAxis->setRange(range);
    };
    apply(xAxis, FBottomPlan);
    apply(yAxis, FLeftPlan);
}

void TCalibChart::ResetZoom()
{
    FZoomed = false;
    ApplyRanges();
    replot(rpQueuedReplot);
}

QPointF TCalibChart::PointPixel(int aIndex) const
{
    const TCalibPoint& p = FPCalib->Points[size_t(aIndex)];
    return {xAxis->coordToPixel(p.X), yAxis->coordToPixel(p.Y)};
}

int TCalibChart::PointAt(const QPointF& aPixel) const
{
    if (!FPCalib)
        return -1;
    int best = -1;
    // Only points within kHitRadius pixels count; at equal distances the later index wins, since
    // the comparison is <=.
    double bestDistance = kHitRadius;
    for (size_t i = 0; i < FPCalib->Points.size(); ++i) {
        const TCalibPoint& p = FPCalib->Points[i];
        if (std::isnan(p.X) || std::isnan(p.Y))
            continue;
        const QPointF d = PointPixel(int(i)) - aPixel;
        const double distance = std::hypot(d.x(), d.y());
        if (distance <= bestDistance) {
            bestDistance = distance;
            best = int(i);
        }
    }
    return best;
}

void TCalibChart::UpdateCursor(Qt::KeyboardModifiers aModifiers)
{
    // A drag in progress wins over Ctrl, so the closed hand stays even when Ctrl is let go.
    if (FDragPointIndex >= 0)
        setCursor(Qt::ClosedHandCursor);
    else if (aModifiers & Qt::ControlModifier)
        setCursor(Qt::OpenHandCursor);
    else
        setCursor(Qt::ArrowCursor);
}

void TCalibChart::keyPressEvent(QKeyEvent* aEvent)
{
    UpdateCursor(aEvent->modifiers());
    QCustomPlot::keyPressEvent(aEvent);
}

void TCalibChart::keyReleaseEvent(QKeyEvent* aEvent)
{
    UpdateCursor(aEvent->modifiers());
    QCustomPlot::keyReleaseEvent(aEvent);
}

void TCalibChart::mousePressEvent(QMouseEvent* aEvent)
{
    if (FPQScheme && FPCalib && aEvent->button() == Qt::LeftButton && (aEvent->modifiers() & Qt::ControlModifier)) {
        const int index = PointAt(aEvent->position());
        if (index >= 0) {
            // The callback runs before the drag state is set, while the point is still unmoved.
            if (OnDragStarted)
                OnDragStarted(index);
            FDragPointIndex = index;
            UpdateCursor(aEvent->modifiers());
            UpdateBadge();
            lbDragPoint->adjustSize();
            lbDragPoint->move(width() - lbDragPoint->width() - 16, 12);
            lbDragPoint->show();
            aEvent->accept();
            return; // the chart's own pan stays out of it
        }
    }
    if (FPQScheme && FPCalib && aEvent->button() == Qt::MiddleButton) {
        // Pixels become coordinates as singles; the event is accepted whether or not a callback is
        // set.
        const float x = float(xAxis->pixelToCoord(aEvent->position().x()));
        const float y = float(yAxis->pixelToCoord(aEvent->position().y()));
        aEvent->accept();
        if (OnAddPointAt)
            OnAddPointAt(x, y);
        return;
    }
    QCustomPlot::mousePressEvent(aEvent);
}

void TCalibChart::MoveDraggedPoint(const QPointF& aPixel)
{
    TCalibPoint& p = FPCalib->Points[size_t(FDragPointIndex)];
    double x = xAxis->pixelToCoord(aPixel.x());
    double y = yAxis->pixelToCoord(aPixel.y());
    // With FXMin 0 and FXMax 100, dragging to 120 stores 100. Only the points and the badge are
    // redrawn, and the curve stays until the next ShowGraphic.
    x = std::clamp(x, double(FPQScheme->FXMin), double(FPQScheme->FXMax));
    y = std::clamp(y, double(FPQScheme->FYMin), double(FPQScheme->FYMax));
    p.X = float(x);
    p.Y = float(y);
    UpdatePointSeries();
    UpdateBadge();
    replot(rpQueuedReplot);
}

void TCalibChart::mouseMoveEvent(QMouseEvent* aEvent)
{
    UpdateCursor(aEvent->modifiers());
    if (FDragPointIndex >= 0) {
        MoveDraggedPoint(aEvent->position());
        aEvent->accept();
        return;
    }
    QCustomPlot::mouseMoveEvent(aEvent);
}

void TCalibChart::mouseReleaseEvent(QMouseEvent* aEvent)
{
    if (FDragPointIndex >= 0) {
        EndDrag();
        aEvent->accept();
        return;
    }
    QCustomPlot::mouseReleaseEvent(aEvent);
}

void TCalibChart::leaveEvent(QEvent* aEvent)
{
    // Leaving the widget ends the drag as a release would, so no point stays grabbed.
    if (FDragPointIndex >= 0)
        EndDrag();
    QCustomPlot::leaveEvent(aEvent);
}

void TCalibChart::mouseDoubleClickEvent(QMouseEvent* aEvent)
{
    if (aEvent->button() == Qt::LeftButton && !(aEvent->modifiers() & Qt::ControlModifier)) {
        ResetZoom();
        aEvent->accept();
        return;
    }
    QCustomPlot::mouseDoubleClickEvent(aEvent);
}

void TCalibChart::wheelEvent(QWheelEvent* aEvent)
{
    // Marked before the zoom itself so ApplyRanges stops resetting the view.
    FZoomed = true;
    QCustomPlot::wheelEvent(aEvent);
}

void TCalibChart::EndDrag()
{
    const int index = FDragPointIndex;
    TCalibPoint& p = FPCalib->Points[size_t(index)];
    // The moved point is stamped with the current time and marked not automatic, and then the
    // badge is reset for the next drag.
    p.DateTime = NowAsDateTime();
    p.Automatic = false;
    FDragPointIndex = -1;
    lbDragPoint->hide();
    lbDragPoint->setText(QStringLiteral("X: --- Y: ---"));
    // No event supplies the modifiers here, so they are read from the keyboard now.
    UpdateCursor(QGuiApplication::queryKeyboardModifiers());
    // FDragPointIndex is already -1 when the callback runs.
    if (OnDragFinished)
        OnDragFinished(index);
}

void TCalibChart::UpdateBadge()
{
    const TCalibPoint& p = FPCalib->Points[size_t(FDragPointIndex)];
    // Each value is shown with the scheme's decimals for its own axis.
    lbDragPoint->setText(QStringLiteral("X: %1 Y: %2")
                             .arg(LocaleFixed(p.X, FPQScheme->FXDecimal), LocaleFixed(p.Y, FPQScheme->FYDecimal)));
    lbDragPoint->adjustSize();
}
