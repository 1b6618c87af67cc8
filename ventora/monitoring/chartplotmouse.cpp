// The chart's answers to the mouse: the rectangle and wheel zoom, dragging a line label, and the
// point under the mouse with its hint.
#include "chartplot.h"

#include <QLocale>

#include <algorithm>
#include <cmath>

void TChartPlot::mousePressEvent(QMouseEvent* aEvent)
{
    // A press first drops the hover hint, so a pan, label drag or zoom never starts with a stale
    // box on screen.
    ClearHover();
    // The right button pans (the left one draws the zoom rectangle).
    if (aEvent->button() == Qt::RightButton && axisRect()->rect().contains(aEvent->pos())) {
        FPanning = true;
        // FPanStart is the last pointer position. Each move converts the distance from it into
        // axis units.
        FPanStart = aEvent->position();
        aEvent->accept();
        return;
    }
    // A left press on a legend entry is only remembered here. The toggle happens on release, and
    // any other button leaves -1.
    FPressedLegendEntry = aEvent->button() == Qt::LeftButton ? LegendEntryAt(aEvent->position()) : -1;
    if (FPressedLegendEntry >= 0) {
        aEvent->accept();
        return;
    }
    if (aEvent->button() == Qt::LeftButton && FLabelsShown) {
        // Labels are hit-tested only while shown. If labels overlap, the lowest series number
        // takes the press.
        for (int i = 0; i < ChartSeriesCount; ++i)
            if (FLabelRects[size_t(i)].contains(aEvent->position())) {
                // A press on a label moves it; it never starts a zoom.
                FMovingLabel = i;
                // The grab offset keeps the label from jumping its top-left corner to the pointer
                // when the drag starts.
                FMovingLabelClickPointF = aEvent->position() - FLabelRects[size_t(i)].topLeft();
                aEvent->accept();
                return;
            }
    }
    // Presses not taken above fall through to the base handling.
    QCustomPlot::mousePressEvent(aEvent);
}

void TChartPlot::mouseMoveEvent(QMouseEvent* aEvent)
{
    if (FPanning) {
        // Panning sets FZoomed just as the wheel and the rectangle zoom do.
        FZoomed = true;
        const QPointF p = aEvent->position();
        // The difference is old minus new: dragging right across 5 s of keys gives dx = -5, the
        // range moves 5 s back, and the data follows the pointer.
        const double dx = xAxis->pixelToCoord(FPanStart.x()) - xAxis->pixelToCoord(p.x());
        const double dy = yAxis->pixelToCoord(FPanStart.y()) - yAxis->pixelToCoord(p.y());
        xAxis->moveRange(dx);
        yAxis->moveRange(dy);
        // Moving the start point to the current position makes each step relative to the previous
        // one. Otherwise the shift would be applied again on every move.
        FPanStart = p;
        // A queued replot merges a burst of move events into one repaint.
        replot(rpQueuedReplot);
        aEvent->accept();
        return;
    }
    if (FMovingLabel >= 0) {
        const QRectF r = FLabelRects[size_t(FMovingLabel)];
        // The label's top-left is kept between 0 and width - label width - 1: with a width of 800
        // and a 120-wide label, x stays in 0..679. The max with 0 keeps the upper bound from
        // dropping below the lower one when the label is wider than the widget.
        const double x = std::clamp(aEvent->position().x() - FMovingLabelClickPointF.x(), 0.0,
                                    std::max(0.0, width() - r.width() - 1));
        const double y = std::clamp(aEvent->position().y() - FMovingLabelClickPointF.y(), 0.0,
                                    std::max(0.0, height() - r.height() - 1));
        // Both the stored position and the hit rectangle move, so the next press finds the label
        // where it is drawn.
        FLabelPositions[size_t(FMovingLabel)] = QPointF(x, y);
        FLabelRects[size_t(FMovingLabel)].moveTopLeft(QPointF(x, y));
        ApplyChartSettings();
        aEvent->accept();
        return;
    }
    // Hover follows the mouse only when no button is held. During a rectangle drag it is cleared.
    if (aEvent->buttons() == Qt::NoButton)
        UpdateHover(aEvent->position());
    else
        ClearHover();
    QCustomPlot::mouseMoveEvent(aEvent);
}

void TChartPlot::mouseReleaseEvent(QMouseEvent* aEvent)
{
    // Only the right button's release ends a pan. Other releases during a pan go on to the checks
    // below.
    if (FPanning && aEvent->button() == Qt::RightButton) {
        FPanning = false;
        aEvent->accept();
        return;
    }
    // A click on a legend entry switches its series.
    if (FPressedLegendEntry >= 0) {
        const int i = FPressedLegendEntry;
        FPressedLegendEntry = -1;
        // The release must land on the same entry. Sliding off before releasing cancels the
        // toggle, though the event is still consumed.
        if (LegendEntryAt(aEvent->position()) == i) {
            SetSeriesActive(i, !FActive[size_t(i)]);
            ApplyChartSettings();
            // The callback runs after the new state is applied, and it receives the new active
            // flag.
            if (OnSeriesToggled)
                OnSeriesToggled(i, FActive[size_t(i)]);
        }
        aEvent->accept();
        return;
    }
    if (FMovingLabel >= 0) {
        // Any button's release ends a label drag.
        FMovingLabel = -1;
        aEvent->accept();
        return;
    }
    QCustomPlot::mouseReleaseEvent(aEvent);
}

void TChartPlot::leaveEvent(QEvent* aEvent)
{
    // Leaving the widget drops any pan, label drag and hover, so none of them is still active when
    // the pointer comes back.
    FMovingLabel = -1;
    FPanning = false;
    ClearHover();
    QCustomPlot::leaveEvent(aEvent);
}

void TChartPlot::mouseDoubleClickEvent(QMouseEvent* aEvent)
{
    // A left double-click resets the zoom instead of reaching the base handling.
    if (aEvent->button() == Qt::LeftButton) {
        ResetZoom();
        aEvent->accept();
        return;
    }
    QCustomPlot::mouseDoubleClickEvent(aEvent);
}

void TChartPlot::wheelEvent(QWheelEvent* aEvent)
{
    // FZoomed is set before the base class changes the ranges.
    FZoomed = true;
    QCustomPlot::wheelEvent(aEvent);
}

void TChartPlot::processRectZoom(QRect aRect, QMouseEvent* aEvent)
{
    // A rectangle dragged leftwards undoes the zoom; a tiny one is a click.
    if (aRect.width() < 4 || aRect.height() < 4)
        return;
    // mMousePressPos is where the drag began. Pressing at x = 300 and releasing at x = 200 resets
    // the zoom instead of zooming in.
    if (selectionRect() && aEvent && aEvent->position().x() < mMousePressPos.x()) {
        ResetZoom();
        return;
    }
    FZoomed = true;
    QCustomPlot::processRectZoom(aRect, aEvent);
}

// --- the point under the mouse ----------------------------------------------------------------------

void TChartPlot::UpdateHover(const QPointF& aMouse)
{
    // The hover set is rebuilt from scratch and compared with the old one at the end.
    std::vector<THoverPoint> hover;
    const QRect area = axisRect()->rect();
    // Outside the axis rectangle, or during a drag or pan, the set stays empty, and the comparison
    // below clears any old hint.
    if (area.contains(aMouse.toPoint()) && FMovingLabel < 0 && !FPanning) {
        FHoverMouse = aMouse;
        // The keys within the tolerance left and right of the mouse; of those the point nearest to it.
        const double k0 = xAxis->pixelToCoord(aMouse.x() - HoverTolerance);
        const double k1 = xAxis->pixelToCoord(aMouse.x() + HoverTolerance);
        for (int series : HoverSeries) {
            if (!FGraphs[size_t(series)]->visible())
                continue;
            const auto data = FGraphs[size_t(series)]->data();
            // Starting at the tolerance squared allows only points inside a circle of
            // HoverTolerance pixels. With a tolerance of 8 the limit is 64, and a point 5 px right
            // and 5 px down (50) is taken. With <=, a later point at equal distance replaces an
            // earlier one.
            double best = HoverTolerance * HoverTolerance;
            THoverPoint found;
            // findBegin and findEnd without expansion limit the scan to keys inside the window.
            const auto end = data->findEnd(std::max(k0, k1), false);
            for (auto it = data->findBegin(std::min(k0, k1), false); it != end; ++it) {
                // NaN values are gaps in the line and cannot be hovered.
                if (std::isnan(it->value))
                    continue;
                const double dx = xAxis->coordToPixel(it->key) - aMouse.x();
                const double dy = yAxis->coordToPixel(it->value) - aMouse.y();
                if (dx * dx + dy * dy <= best) {
                    best = dx * dx + dy * dy;
                    found = {series, it->key, it->value};
                }
            }
            if (found.Series >= 0)
                hover.push_back(found);
        }
    } else
        FHoverMouse = QPointF(-1, -1);
    // An unchanged set skips the repaint, and a changed one repaints only the hover layer.
    if (hover == FHover)
        return;
    FHover = std::move(hover);
    layer(QStringLiteral("hover"))->replot();
}

void TChartPlot::ClearHover()
{
    // The mouse position is cleared even when there was no hint to remove.
    FHoverMouse = QPointF(-1, -1);
    if (FHover.empty())
        return;
    FHover.clear();
    // The box rectangle is emptied along with the points.
    FHoverBox = QRectF();
    layer(QStringLiteral("hover"))->replot();
}

QStringList TChartPlot::HoverText() const
{
    QStringList lines;
    if (FHover.empty())
        return lines;
    // The first line is the bottom-axis label of the first point's key. Each series then adds
    // "Title: value" with two decimals in the current locale.
    lines << BottomAxisLabel(FHover.front().Key);
    for (const THoverPoint& point : FHover)
        lines << ChartSeriesTable()[size_t(point.Series)].Title + QStringLiteral(": ") +
                     QLocale().toString(point.Value, 'f', 2);
    return lines;
}

void TChartPlot::DrawHover(QCPPainter* aPainter)
{
    // The box is recomputed on every draw and stays empty when nothing is hovered.
    FHoverBox = QRectF();
    if (FHover.empty())
        return;
    for (const THoverPoint& point : FHover) {
        const QPointF p(xAxis->coordToPixel(point.Key), yAxis->coordToPixel(point.Value));
        aPainter->setPen(QPen(SeriesColor(point.Series), 2));
        aPainter->setBrush(Qt::white);
        aPainter->drawEllipse(p, 4.5, 4.5);
    }
    // The box beside the mouse, turned to whichever side keeps it inside the chart area.
    const QStringList lines = HoverText();
    const QFontMetricsF metrics(font());
    constexpr double Swatch = 10, Pad = 4;
    double width = 0;
    for (int i = 0; i < lines.size(); ++i)
        width = std::max(width, metrics.horizontalAdvance(lines[i]) + (i > 0 ? Swatch + Pad : 0));
    const double lineHeight = metrics.height();
    // Pad is added on every side: three lines of 16 px give a height of 48 + 8 = 56.
    const QSizeF size(width + 2 * Pad, lineHeight * lines.size() + 2 * Pad);
    const QRectF area = axisRect()->rect();
    // The box goes 14 px right of and below the mouse, and flips to the other side of an edge it
    // would cross. With the area's right edge at 800, mouse x 700 and width 150, the box would end
    // at 864, so it goes to x = 700 - 14 - 150 = 536. The final max pins a box too big for either
    // side to the area's top-left.
    QPointF at = FHoverMouse + QPointF(14, 14);
    if (at.x() + size.width() > area.right())
        at.setX(FHoverMouse.x() - 14 - size.width());
    if (at.y() + size.height() > area.bottom())
        at.setY(FHoverMouse.y() - 14 - size.height());
    at.setX(std::max(at.x(), area.left()));
    at.setY(std::max(at.y(), area.top()));
    FHoverBox = QRectF(at, size);
    aPainter->setPen(QPen(QColor(120, 120, 120), 1));
    aPainter->setBrush(QColor(255, 255, 230, 235));
    aPainter->drawRect(FHoverBox);
    aPainter->setFont(font());
    for (int i = 0; i < lines.size(); ++i) {
        double x = FHoverBox.left() + Pad;
        const double y = FHoverBox.top() + Pad + i * lineHeight;
        if (i > 0) {
            aPainter->setPen(Qt::NoPen);
            aPainter->setBrush(SeriesColor(FHover[size_t(i - 1)].Series));
            aPainter->drawRect(QRectF(x, y + (lineHeight - Swatch) / 2, Swatch, Swatch));
            x += Swatch + Pad;
        }
        aPainter->setPen(Qt::black);
        // The text box runs from after the swatch to the box's right edge, with the text
        // vertically centred in its line.
        aPainter->drawText(QRectF(x, y, FHoverBox.right() - x, lineHeight), Qt::AlignLeft | Qt::AlignVCenter, lines[i]);
    }
}
