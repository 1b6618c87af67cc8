#include "chartplot.h"

#include "checklegenditem.h"

#include <QDateTime>
#include <QLocale>

#include <algorithm>
#include <cmath>

bool FindBracket(const QCPGraphDataContainer& aData, double aX, int& aLo, int& aHi)
{
    if (aData.isEmpty() || std::isnan(aX))
        return false;
    const auto begin = aData.constBegin();
    const int count = aData.size();
    if (aX < begin->key || aX > (begin + (count - 1))->key)
        return false;
    int lo = 0, hi = count - 1;
    while (hi - lo > 1) {
        const int mid = (lo + hi) / 2;
        if (aX > (begin + mid)->key)
            lo = mid;
        else
            hi = mid;
    }
    aLo = lo;
    aHi = hi;
    return true;
}

double InterpolateY(const QCPGraphDataContainer& aData, double aX)
{
    int lo = 0, hi = 0;
    if (!FindBracket(aData, aX, lo, hi))
        return std::nan("");
    const auto a = aData.constBegin() + lo, b = aData.constBegin() + hi;
    if (std::isnan(a->value) || std::isnan(b->value))
        return std::nan("");
    if (lo == hi || b->key == a->key)
        return a->value;
    return a->value + (b->value - a->value) / (b->key - a->key) * (aX - a->key);
}

// Date-time labels, or the time since the chart's first point. Ticks stand on whole steps (5 s,
// 1 min, 15 min, ...): of the clock, or from the first point for relative time; so they never fall
// on odd values, never move as the window slides and never repeat a label.
class TRelativeTimeTicker : public QCPAxisTickerDateTime {
public:
    bool Relative = false;
    double Origin = 0;
    QString Label(double aTick) { return getTickLabel(aTick, QLocale(), QLatin1Char('f'), 0); }

protected:
    bool RelativeLabels() const { return Relative && !std::isnan(Origin); }
    // Where the steps count from: the first point, or the local clock's midnight.
    double StepOrigin(const QCPRange& aRange) const
    {
        if (RelativeLabels())
            return Origin;
        const QDateTime t = QDateTime::fromMSecsSinceEpoch(qint64(aRange.lower * 1000.0));
        return -double(t.offsetFromUtc());
    }

    QString getTickLabel(double aTick, const QLocale& aLocale, QChar aFormatChar, int aPrecision) override
    {
        if (RelativeLabels())
            return FormatElapsed(qint64(std::llround(aTick - Origin)));
        return QCPAxisTickerDateTime::getTickLabel(aTick, aLocale, aFormatChar, aPrecision);
    }

    double getTickStep(const QCPRange& aRange) override
    {
        static constexpr double Steps[] = {1,    2,    5,    10,    15,    20,    30,    60,    120,   300,
                                           600,  900,  1200, 1800,  3600,  7200,  10800, 21600, 43200, 86400};
        const double wanted = aRange.size() / std::max(1, tickCount());
        for (const double step : Steps)
            if (step >= wanted)
                return step;
        return 86400.0 * std::ceil(wanted / 86400.0);
    }

    int getSubTickCount(double aTickStep) override
    {
        return aTickStep >= 60 && std::fmod(aTickStep, 60) == 0 ? 3 : 4;
    }

    QVector<double> createTickVector(double aTickStep, const QCPRange& aRange) override
    {
        QVector<double> ticks;
        if (!(aTickStep > 0))
            return ticks;
        const double origin = StepOrigin(aRange);
        const double first = std::ceil((aRange.lower - origin) / aTickStep - 1e-9);
        const double last = std::floor((aRange.upper - origin) / aTickStep + 1e-9);
        for (double k = first; k <= last && ticks.size() < 1000; ++k)
            ticks.append(origin + k * aTickStep);
        return ticks;
    }
};

// The line labels: drawn above everything, also into exported pictures.
class TChartLabelLayer : public QCPLayerable {
public:
    explicit TChartLabelLayer(TChartPlot* aPlot) : QCPLayerable(aPlot, QStringLiteral("labels")), FPlot(aPlot) {}

protected:
    void applyDefaultAntialiasingHint(QCPPainter* aPainter) const override { aPainter->setAntialiasing(true); }
    void draw(QCPPainter* aPainter) override { FPlot->DrawLabels(aPainter, true); }

private:
    TChartPlot* FPlot;
};

// The highlighted points under the mouse: above the labels, in a buffer of its own, so a mouse
// move repaints this layer alone and never the day of points below it. Never exported.
class TChartHoverLayer : public QCPLayerable {
public:
    explicit TChartHoverLayer(TChartPlot* aPlot) : QCPLayerable(aPlot, QStringLiteral("hover")), FPlot(aPlot) {}

protected:
    void applyDefaultAntialiasingHint(QCPPainter* aPainter) const override { aPainter->setAntialiasing(true); }
    void draw(QCPPainter* aPainter) override
    {
        if (!FPlot->FExporting)
            FPlot->DrawHover(aPainter);
    }

private:
    TChartPlot* FPlot;
};

namespace {

QString LabelText(int aSeries) { return QLatin1Char(' ') + ChartSeriesTable()[size_t(aSeries)].Title + QLatin1Char(' '); }

} // namespace

TChartPlot::TChartPlot(QWidget* aParent) : QCustomPlot(aParent)
{
    setObjectName(QStringLiteral("Chart"));
    setBackground(Qt::white);
    setAutoAddPlottableToLegend(false);
    // Hairlines without antialiasing: a day of ten series replots in a few milliseconds.
    setNotAntialiasedElements(QCP::aePlottables);
    setInteractions(QCP::iRangeZoom);
    setSelectionRectMode(QCP::srmZoom);
    axisRect()->setRangeZoom(Qt::Horizontal | Qt::Vertical);
    FTicker = QSharedPointer<TRelativeTimeTicker>::create();
    FTicker->setDateTimeFormat(QStringLiteral("hh:mm:ss"));
    FTicker->setDateTimeSpec(Qt::LocalTime);
    xAxis->setTicker(FTicker);
    xAxis2->setVisible(false);
    yAxis2->setVisible(false);
    xAxis->grid()->setSubGridVisible(false);
    const double now = double(QDateTime::currentSecsSinceEpoch());
    xAxis->setRange(now, now + 60);
    yAxis->setRange(0, 10);

    // The legend under the chart, without frame or fill.
    axisRect()->insetLayout()->take(legend);
    plotLayout()->addElement(1, 0, legend);
    plotLayout()->setRowStretchFactor(1, 0.001);
    legend->setVisible(true);
    legend->setFillOrder(QCPLegend::foColumnsFirst);
    legend->setWrap(3);
    legend->setBorderPen(Qt::NoPen);
    legend->setBrush(Qt::NoBrush);
    legend->setMargins(QMargins(4, 0, 4, 4));

    for (int i = 0; i < ChartSeriesCount; ++i) {
        QCPGraph* graph = addGraph();
        graph->setName(ChartSeriesTable()[size_t(i)].Title);
        graph->setLineStyle(QCPGraph::lsLine);
        graph->setAdaptiveSampling(true);
        graph->data()->setAutoSqueeze(false); // compacted by AddPoll
        FGraphs[size_t(i)] = graph;
        FActive[size_t(i)] = true;
        FInChart[size_t(i)] = true;
        FLabelPositions[size_t(i)] = QPointF(-1, -1);
        SetSeriesColor(i, QColor::fromRgba(ChartSeriesTable()[size_t(i)].Color));
        AddLegendEntry(i);
    }
    addLayer(QStringLiteral("labels"), layer(QStringLiteral("legend")), QCustomPlot::limAbove);
    FLabelLayer = new TChartLabelLayer(this);
    addLayer(QStringLiteral("hover"), layer(QStringLiteral("labels")), QCustomPlot::limAbove);
    layer(QStringLiteral("hover"))->setMode(QCPLayer::lmBuffered);
    FHoverLayer = new TChartHoverLayer(this);
    setMouseTracking(true); // the highlight follows the mouse without a button pressed

    // Small enough for any place; the legend wraps to the width it gets.
    setMinimumSize(160, 120);
}

int TChartPlot::LegendEntryAt(const QPointF& aPos) const
{
    if (!FLegendShown)
        return -1;
    for (int i = 0; i < ChartSeriesCount; ++i)
        if (FInChart[size_t(i)] && LegendEntryRect(i).contains(aPos.toPoint()))
            return i;
    return -1;
}

void TChartPlot::FitLegendColumns(int aWidth, int aHeight)
{
    int widest = 1;
    for (int i = 0; i < legend->itemCount(); ++i)
        if (QCPAbstractLegendItem* item = legend->item(i))
            widest = std::max(widest, item->minimumOuterSizeHint().width());
    const int columns = std::clamp((aWidth - 12) / widest, 1, 5);
    if (columns != legend->wrap())
        legend->setWrap(columns);
    legend->setFillOrder(legend->fillOrder(), true);
    // A legend that would take more than a third of a small chart folds away; the visibility
    // menu (the toolbar's button) lists the lines with their colours instead.
    int entries = 0, rowHeight = 0;
    for (int i = 0; i < legend->itemCount(); ++i)
        if (QCPAbstractLegendItem* item = legend->item(i)) {
            ++entries;
            rowHeight = std::max(rowHeight, item->minimumOuterSizeHint().height());
        }
    const int rows = (entries + columns - 1) / columns;
    const bool folded = aHeight > 0 && rows * rowHeight > aHeight / 3;
    if (folded != FLegendFolded) {
        FLegendFolded = folded;
        PlaceLegend();
    }
}

void TChartPlot::resizeEvent(QResizeEvent* aEvent)
{
    FitLegendColumns(aEvent->size().width(), aEvent->size().height());
    // About one time label per 120 pixels: "hh:mm:ss" labels never run together on a narrow chart.
    FTicker->setTickCount(std::clamp(aEvent->size().width() / 120, 2, 8));
    QCustomPlot::resizeEvent(aEvent);
}

void TChartPlot::AddLegendEntry(int aSeries)
{
    legend->addItem(new TCheckLegendItem(legend, FGraphs[size_t(aSeries)]));
}

void TChartPlot::AddPoll(double aTime, const std::array<double, ChartSeriesCount>& aValues, qint64 aSlidingFrameMs)
{
    const double limit = aTime - double(SlidingFrameWholeSeconds(aSlidingFrameMs)) / 1000.0;
    for (int i = 0; i < ChartSeriesCount; ++i) {
        const auto data = FGraphs[size_t(i)]->data();
        // A gap is a NaN point: the line breaks there and the vertical range ignores it.
        data->add(QCPGraphData(aTime, aValues[size_t(i)]));
        FExtremes[size_t(i)].Add(aTime, aValues[size_t(i)]);
        if (aSlidingFrameMs <= 0)
            continue;
        const int before = data->size();
        data->removeBefore(limit);
        FExtremes[size_t(i)].RemoveBefore(limit);
        // Dropped points leave room at the front of the buffer; compacting now and then keeps the
        // buffer from growing once the window is full.
        FDropped[size_t(i)] += before - data->size();
        if (FDropped[size_t(i)] >= CompactAfter) {
            data->squeeze(true, false);
            FDropped[size_t(i)] = 0;
        }
    }
}

void TChartPlot::ClearData()
{
    for (int i = 0; i < ChartSeriesCount; ++i) {
        FGraphs[size_t(i)]->data()->clear();
        FExtremes[size_t(i)].Clear();
        FDropped[size_t(i)] = 0;
    }
}

double TChartPlot::FirstKey() const
{
    double first = std::nan("");
    for (const QCPGraph* g : FGraphs)
        if (!g->data()->isEmpty() && !(g->data()->constBegin()->key >= first))
            first = g->data()->constBegin()->key;
    return first;
}

QString TChartPlot::BottomAxisLabel(double aX) const { return FTicker->Label(aX); }

void TChartPlot::ApplyChartSettings()
{
    FTicker->Relative = FRelativeTime;
    FTicker->Origin = FirstKey();
    ApplyRanges();
    // New points or ranges move the lines under a resting mouse.
    if (FHoverMouse.x() >= 0)
        UpdateHover(FHoverMouse);
    replot(rpQueuedReplot);
}

void TChartPlot::ApplyRanges()
{
    if (FZoomed)
        return;
    double first = 0, last = 0, low = 0, high = 0;
    bool haveKeys = false, haveValues = false;
    for (int i = 0; i < ChartSeriesCount; ++i) {
        const auto data = FGraphs[size_t(i)]->data();
        if (data->isEmpty())
            continue;
        const double k0 = data->constBegin()->key, k1 = (data->constEnd() - 1)->key;
        first = haveKeys ? std::min(first, k0) : k0;
        last = haveKeys ? std::max(last, k1) : k1;
        haveKeys = true;
        const TSlidingExtremes& extremes = FExtremes[size_t(i)];
        if (!FGraphs[size_t(i)]->visible() || extremes.Empty())
            continue;
        const double lower = extremes.Low(), upper = extremes.High();
        low = haveValues ? std::min(low, lower) : lower;
        high = haveValues ? std::max(high, upper) : upper;
        haveValues = true;
    }
    if (haveKeys)
        xAxis->setRange(first, std::max(last, first + 1.0));
    if (haveValues) {
        // About 20 pixels of room above and below the lines.
        const double span = high - low;
        const double pixels = std::max(40, axisRect()->height() - 40);
        const double pad = span > 0 ? span * 20.0 / pixels : std::max(std::abs(high) * 0.05, 0.5);
        yAxis->setRange(low - pad, high + pad);
    }
}

void TChartPlot::ResetZoom()
{
    FZoomed = false;
    ApplyChartSettings();
}

void TChartPlot::ApplyVisibility(int aSeries)
{
    QCPGraph* g = FGraphs[size_t(aSeries)];
    g->setVisible(FActive[size_t(aSeries)] && FInChart[size_t(aSeries)]);
    const bool inLegend = legend->hasItemWithPlottable(g);
    if (FInChart[size_t(aSeries)] && !inLegend) {
        AddLegendEntry(aSeries);
        FitLegendColumns(FExportSize.isValid() ? FExportSize.width() : width(),
                         FExportSize.isValid() ? FExportSize.height() : height());
    }
    else if (!FInChart[size_t(aSeries)] && inLegend) {
        g->removeFromLegend();
        legend->setFillOrder(legend->fillOrder(), true); // no empty cell left behind
    }
}

void TChartPlot::SetSeriesActive(int aSeries, bool aActive)
{
    FActive[size_t(aSeries)] = aActive;
    ApplyVisibility(aSeries);
}

void TChartPlot::SetSeriesInChart(int aSeries, bool aInChart)
{
    FInChart[size_t(aSeries)] = aInChart;
    ApplyVisibility(aSeries);
}

void TChartPlot::SetSeriesColor(int aSeries, const QColor& aColor)
{
    // One-pixel pens: a wider pen makes the replot of a day several times slower.
    FGraphs[size_t(aSeries)]->setPen(QPen(aColor, 1));
}

QColor TChartPlot::SeriesColor(int aSeries) const { return FGraphs[size_t(aSeries)]->pen().color(); }

void TChartPlot::SetLegendShown(bool aShown)
{
    FLegendShown = aShown;
    PlaceLegend();
}

void TChartPlot::PlaceLegend()
{
    // Out of the layout when hidden or folded, so the chart takes its room.
    const bool shown = FLegendShown && !FLegendFolded;
    const bool inLayout = plotLayout()->hasElement(1, 0) && plotLayout()->element(1, 0) == legend;
    if (shown && !inLayout) {
        plotLayout()->addElement(1, 0, legend);
        plotLayout()->setRowStretchFactor(1, 0.001);
    } else if (!shown && inLayout) {
        plotLayout()->take(legend);
        plotLayout()->simplify();
    }
    legend->setVisible(shown);
}

void TChartPlot::SetRelativeTime(bool aRelative) { FRelativeTime = aRelative; }

void TChartPlot::SetLabelsShown(bool aShown) { FLabelsShown = aShown; }

QRect TChartPlot::LegendEntryRect(int aSeries) const
{
    for (int i = 0; i < legend->itemCount(); ++i)
        if (auto* item = dynamic_cast<QCPPlottableLegendItem*>(legend->item(i)))
            if (item->plottable() == FGraphs[size_t(aSeries)])
                return item->outerRect();
    return {};
}

void TChartPlot::DrawLabels(QCPPainter* aPainter, bool aRemember)
{
    if (aRemember)
        FLabelRects.fill(QRectF());
    if (!FLabelsShown)
        return;
    const QRect area = axisRect()->rect();
    const QRect chart = viewport();
    const QFontMetricsF metrics(font());
    const QCPRange range = xAxis->range();
    struct TPlaced {
        int Series;
        QPointF Anchor;
        QRectF Rect;
        bool Moved; // placed by the operator: stays where it was put
    };
    std::vector<TPlaced> placed;
    for (int i = 0; i < ChartSeriesCount; ++i) {
        if (!FActive[size_t(i)] || !FInChart[size_t(i)])
            continue;
        const auto data = FGraphs[size_t(i)]->data();
        if (data->isEmpty())
            continue;
        // The last non-null point on screen, counting the one just past the right edge.
        const auto begin = data->findBegin(range.lower), end = data->findEnd(range.upper);
        auto it = end;
        bool found = false;
        while (it != begin) {
            --it;
            if (!std::isnan(it->value)) {
                found = true;
                break;
            }
        }
        if (!found)
            continue;
        const double x = std::min(it->key, range.upper);
        double y = InterpolateY(*data, x);
        if (std::isnan(y))
            y = it->value;
        QPointF p(xAxis->coordToPixel(x), yAxis->coordToPixel(y));
        p.setY(std::clamp(p.y(), double(area.top()), double(area.bottom())));

        const QString text = LabelText(i);
        const double w = metrics.horizontalAdvance(text) + metrics.horizontalAdvance(QLatin1Char('A'));
        const double h = metrics.height() + metrics.boundingRect(QLatin1Char('A')).height() / 4.0;
        const QPointF stored = FLabelPositions[size_t(i)];
        const double left = stored.x() == -1 ? p.x() - w - chart.left() : stored.x();
        const double top = stored.y() == -1 ? p.y() - h - chart.top() : stored.y();
        placed.push_back({i, p, QRectF(left, top, w, h), stored.x() != -1 || stored.y() != -1});
    }
    // Labels that follow their lines keep apart: each one that would cover another moves down
    // (or up, at the bottom) past it.
    for (size_t k = 0; k < placed.size(); ++k) {
        if (placed[k].Moved)
            continue;
        QRectF& r = placed[k].Rect;
        r.moveLeft(std::max(0.0, std::min(r.left(), chart.width() - r.width() - 1)));
        r.moveTop(std::max(0.0, std::min(r.top(), chart.height() - r.height() - 1)));
        for (int pass = 0; pass < int(placed.size()); ++pass) {
            bool moved = false;
            for (size_t j = 0; j < k; ++j)
                if (placed[j].Rect.intersects(r)) {
                    const double below = placed[j].Rect.bottom() + 1;
                    if (below + r.height() + 1 <= chart.height())
                        r.moveTop(below);
                    else
                        r.moveTop(std::max(0.0, placed[j].Rect.top() - r.height() - 1));
                    moved = true;
                }
            if (!moved)
                break;
        }
    }
    for (const TPlaced& L : placed) {
        // Pushed back inside the chart, the right and bottom border lines too.
        const double left = std::max(0.0, std::min(L.Rect.left(), chart.width() - L.Rect.width() - 1));
        const double top = std::max(0.0, std::min(L.Rect.top(), chart.height() - L.Rect.height() - 1));
        const QRectF rect(chart.left() + left, chart.top() + top, L.Rect.width(), L.Rect.height());
        aPainter->setPen(QPen(SeriesColor(L.Series), 1, Qt::DotLine));
        aPainter->drawLine(L.Anchor, rect.center());
        aPainter->setPen(QPen(SeriesColor(L.Series), 1));
        aPainter->setBrush(QColor(255, 255, 255, 191));
        aPainter->drawRect(rect);
        aPainter->setPen(Qt::black);
        aPainter->setFont(font());
        aPainter->drawText(rect, Qt::AlignCenter | Qt::TextSingleLine, LabelText(L.Series));
        if (aRemember) {
            FLabelRects[size_t(L.Series)] = rect;
            FLabelAnchors[size_t(L.Series)] = L.Anchor;
        }
    }
}

QImage TChartPlot::RenderPicture(int aWidth, int aHeight) { return CloneForExport(aWidth, aHeight)->Render(); }

std::unique_ptr<TChartPlot> TChartPlot::CloneForExport(int aWidth, int aHeight) const
{
    auto L = std::make_unique<TChartPlot>();
    L->setAttribute(Qt::WA_DontShowOnScreen);
    L->FExporting = true;
    L->FExportSize = QSize(aWidth, aHeight);
    L->setFont(font());
    for (int i = 0; i < ChartSeriesCount; ++i) {
        L->FGraphs[size_t(i)]->data()->set(*FGraphs[size_t(i)]->data());
        L->FExtremes[size_t(i)] = FExtremes[size_t(i)];
        L->SetSeriesColor(i, SeriesColor(i));
        L->FActive[size_t(i)] = FActive[size_t(i)];
        L->FInChart[size_t(i)] = FInChart[size_t(i)];
        L->ApplyVisibility(i);
        // A moved label keeps its place relative to the plot, whatever the picture's size.
        const QPointF stored = FLabelPositions[size_t(i)];
        L->FLabelPositions[size_t(i)] =
            stored.x() == -1 && stored.y() == -1
                ? stored
                : QPointF(stored.x() == -1 ? -1 : stored.x() * aWidth / std::max(1, width()),
                          stored.y() == -1 ? -1 : stored.y() * aHeight / std::max(1, height()));
    }
    L->SetLegendShown(FLegendShown);
    L->FRelativeTime = FRelativeTime;
    L->FLabelsShown = FLabelsShown;
    L->FTicker->Relative = FRelativeTime;
    L->FTicker->Origin = FTicker->Origin;
    L->FTicker->setTickCount(std::clamp(aWidth / 120, 2, 8));
    L->FitLegendColumns(aWidth, aHeight);
    L->FZoomed = FZoomed;
    L->xAxis->setRange(xAxis->range());
    L->yAxis->setRange(yAxis->range());
    // The layout of the picture's size, then the ranges that depend on the plot's height.
    L->setViewport(QRect(0, 0, aWidth, aHeight));
    L->updateLayout();
    L->ApplyRanges();
    return L;
}

QImage TChartPlot::Render() const
{
    QImage image(FExportSize, QImage::Format_ARGB32_Premultiplied);
    if (image.isNull())
        return image;
    image.fill(Qt::white);
    QCPPainter painter(&image);
    // toPainter draws without the widget's buffers and never replots the copy.
    const_cast<TChartPlot*>(this)->toPainter(&painter, FExportSize.width(), FExportSize.height());
    painter.end();
    return image;
}
