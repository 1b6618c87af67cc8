#include "monitoringchart.h"

#include "checklegenditem.h"

#include <QDateTime>
#include <QHelpEvent>
#include <QToolTip>

#include <algorithm>
#include <cmath>

namespace {
QString SeriesTitle(const QString& aName, const QString& aSymbol)
{
    return QuantityTitle(aName, aSymbol);
}

// Hairlines: a wider pen makes the replot of 8 hours of five series several times slower.
QPen SeriesPen(const QColor& aColor)
{
    return QPen(aColor, 1);
}
} // namespace

TMonitoringChart::TMonitoringChart(QWidget* aParent)
    : QCustomPlot(aParent), FRandom(quint32(QDateTime::currentMSecsSinceEpoch()))
{
    setObjectName(QStringLiteral("MonitoringChart"));
    setInteractions(QCP::iRangeZoom | QCP::iRangeDrag);
    setAutoAddPlottableToLegend(false);
    auto ticker = QSharedPointer<QCPAxisTickerDateTime>::create();
    ticker->setDateTimeFormat(QStringLiteral("hh:mm:ss"));
    ticker->setDateTimeSpec(Qt::LocalTime);
    xAxis->setTicker(ticker);
    xAxis->grid()->setSubGridVisible(true);
    yAxis->grid()->setSubGridVisible(true);
    // The legend goes under the chart, three entries a row: over the plot it would hide readings.
    legend->setVisible(true);
    axisRect()->insetLayout()->take(legend);
    plotLayout()->addElement(1, 0, legend);
    plotLayout()->setRowStretchFactor(1, 0.001);
    legend->setFillOrder(QCPLegend::foColumnsFirst);
    legend->setWrap(3);
    legend->setBorderPen(Qt::NoPen);
    legend->setMargins(QMargins(4, 0, 4, 4));
    MonitoringSeries = AddSeries(QString(), QString(), 0);
    // The left title lists every series: cut in the middle to the axis' height (the whole text is
    // the tooltip), or the rotated text runs out at both ends.
    connect(this, &QCustomPlot::afterLayout, this, [this] {
        const int room = std::max(0, axisRect()->height() - 8);
        const QString shown = QFontMetrics(yAxis->labelFont()).elidedText(FAxisTitle, Qt::ElideMiddle, room);
        if (yAxis->label() != shown)
            yAxis->setLabel(shown);
    });
    connect(this, &QCustomPlot::legendClick, this, [this](QCPLegend*, QCPAbstractLegendItem* aItem, QMouseEvent* aEvent) {
        auto* item = dynamic_cast<QCPPlottableLegendItem*>(aItem);
        if (!item || aEvent->button() != Qt::LeftButton)
            return;
        const bool show = !item->plottable()->visible();
        for (TSeries& s : FSeries)
            if (s.Graph == item->plottable()) {
                s.Graph->setVisible(show);
                s.Lone->setVisible(show);
            }
        ApplyRanges();
        replot(rpQueuedReplot);
    });
    // A pan with the mouse keeps the user's ranges until a double click.
    connect(this, &QCustomPlot::mouseMove, this, [this](QMouseEvent* e) {
        if (e->buttons() & Qt::LeftButton)
            FZoomed = true;
    });
}

void TMonitoringChart::SetColor(TSeries& aSeries, const QColor& aColor)
{
    aSeries.Graph->setPen(SeriesPen(aColor));
    aSeries.Lone->setScatterStyle(QCPScatterStyle(QCPScatterStyle::ssDisc, aColor, aColor, 5));
}

QColor TMonitoringChart::RandomColor()
{
    // Random, opaque, and never too pale to see on white.
    return QColor::fromHsv(int(FRandom.bounded(360)), 150 + int(FRandom.bounded(106)), 110 + int(FRandom.bounded(110)));
}

QCPGraph* TMonitoringChart::AddSeries(const QString& aName, const QString& aSymbol, int aDecimal)
{
    QCPGraph* graph = addGraph();
    graph->setLineStyle(QCPGraph::lsLine);
    graph->setName(SeriesTitle(aName, aSymbol));
    graph->setAdaptiveSampling(true);
    graph->data()->setAutoSqueeze(false); // compacted by AddReadings
    legend->addItem(new TCheckLegendItem(legend, graph));
    // A reading between two gaps draws no line: it shows as a dot of this companion series.
    // Dots for every reading would make the replot of 8 hours several times slower.
    QCPGraph* lone = addGraph();
    lone->setLineStyle(QCPGraph::lsNone);
    lone->data()->setAutoSqueeze(false);
    FSeries.push_back({graph, lone, aName, aSymbol, aDecimal, 0, {}});
    SetColor(FSeries.back(), RandomColor());
    return graph;
}

void TMonitoringChart::AdjustToScheme(const TQScheme& aScheme)
{
    FRandom.seed(quint32(QDateTime::currentMSecsSinceEpoch()));
    // Drop the parameter series of an earlier scheme; MonitoringSeries stays.
    while (FSeries.size() > 1) {
        removeGraph(FSeries.back().Graph); // also removes its legend entry
        removeGraph(FSeries.back().Lone);
        FSeries.pop_back();
    }
    TSeries& x = FSeries.front();
    x.Name = aScheme.FXName;
    x.Symbol = aScheme.FXSymbol;
    x.Decimal = aScheme.FXDecimal;
    x.Graph->setName(SeriesTitle(x.Name, x.Symbol));
    SetColor(x, RandomColor());
    QString axisTitle = SeriesTitle(x.Name, x.Symbol);
    for (const TMonitoringParameter& p : aScheme.FMonitoringParameters) {
        AddSeries(p.FName, p.FSymbol, p.FDecimal);
        axisTitle += QStringLiteral(" / ") + SeriesTitle(p.FName, p.FSymbol);
    }
    FAxisTitle = axisTitle;
    yAxis->setLabel(axisTitle);
    replot(rpQueuedReplot);
}

bool TMonitoringChart::AddReadings(double aTime, const std::vector<float>& aValues)
{
    bool anyNaN = false;
    const size_t n = std::min(aValues.size(), FSeries.size());
    for (size_t i = 0; i < aValues.size(); ++i)
        anyNaN = anyNaN || std::isnan(aValues[i]);
    for (size_t i = 0; i < n; ++i) {
        TSeries& s = FSeries[i];
        const float v = aValues[i];
        const auto data = s.Graph->data();
        const bool afterGap = data->isEmpty() || std::isnan((data->constEnd() - 1)->value);
        if (!std::isnan(v)) {
            if (afterGap)
                s.Lone->addData(aTime, double(v)); // alone until the next reading joins it
            else if (!s.Lone->data()->isEmpty() && (s.Lone->data()->constEnd() - 1)->key == (data->constEnd() - 1)->key)
                s.Lone->data()->remove((data->constEnd() - 1)->key);
        }
        // A gap is a NaN point: the line breaks there and the axis range ignores it.
        s.Graph->addData(aTime, std::isnan(v) ? std::numeric_limits<double>::quiet_NaN() : double(v));
        s.Extremes.Add(aTime, double(v));
        if (std::isnan(v))
            s.Graph->setName(SeriesTitle(s.Name, s.Symbol));
        else
            s.Graph->setName(QStringLiteral("%1 (%2) -- %3").arg(s.Name, s.Symbol, LocaleFixed(double(v), s.Decimal)));
        // A monitoring left on for days keeps only the last hours. Dropped points leave room at
        // the front of the buffer; it is compacted every half hour or so, so the buffer stops
        // growing once the window is full.
        const int before = s.Graph->data()->size();
        s.Graph->data()->removeBefore(aTime - KeepSeconds);
        s.Lone->data()->removeBefore(aTime - KeepSeconds);
        s.Extremes.RemoveBefore(aTime - KeepSeconds);
        s.Dropped += before - s.Graph->data()->size();
        if (s.Dropped >= CompactAfter) {
            s.Graph->data()->squeeze(true, false);
            s.Lone->data()->squeeze(true, false);
            s.Dropped = 0;
        }
    }
    ApplyRanges();
    replot(rpQueuedReplot);
    return anyNaN;
}

void TMonitoringChart::Clear()
{
    for (TSeries& s : FSeries) {
        s.Graph->data()->clear();
        s.Lone->data()->clear();
        s.Extremes.Clear();
        s.Dropped = 0;
    }
    replot(rpQueuedReplot);
}

void TMonitoringChart::RandomizeColors()
{
    for (TSeries& s : FSeries)
        SetColor(s, RandomColor());
    replot(rpQueuedReplot);
}

std::vector<double> TMonitoringChart::LastXValues(int aCount) const
{
    const auto data = MonitoringSeries->data();
    const int n = std::clamp(aCount, 0, data->size());
    std::vector<double> values;
    values.reserve(size_t(n));
    for (auto it = data->constEnd() - n; it != data->constEnd(); ++it)
        values.push_back(it->value);
    return values;
}

QRect TMonitoringChart::LegendEntryRect(int aIndex) const
{
    for (int i = 0; i < legend->itemCount(); ++i)
        if (auto* item = dynamic_cast<QCPPlottableLegendItem*>(legend->item(i)))
            if (item->plottable() == FSeries[size_t(aIndex)].Graph)
                return item->outerRect();
    return {};
}

void TMonitoringChart::ApplyRanges()
{
    if (FZoomed)
        return;
    double first = 0, last = 0, low = 0, high = 0;
    bool haveKeys = false, haveValues = false;
    for (const TSeries& s : FSeries) {
        const auto data = s.Graph->data();
        if (data->isEmpty())
            continue;
        const double k0 = data->constBegin()->key, k1 = (data->constEnd() - 1)->key;
        first = haveKeys ? std::min(first, k0) : k0;
        last = haveKeys ? std::max(last, k1) : k1;
        haveKeys = true;
        if (!s.Graph->visible() || s.Extremes.Empty())
            continue;
        low = haveValues ? std::min(low, s.Extremes.Low()) : s.Extremes.Low();
        high = haveValues ? std::max(high, s.Extremes.High()) : s.Extremes.High();
        haveValues = true;
    }
    if (haveKeys) {
        // The first minute fills from the left; then the newest reading stays at the right edge.
        if (last - first < 60.0)
            xAxis->setRange(first - 1.0, first + 60.0);
        else
            xAxis->setRange(first, last + 1.0);
    }
    if (haveValues) {
        const double span = high - low;
        const double pad = span > 0 ? span * 0.05 : std::max(std::abs(high) * 0.01, 0.5);
        yAxis->setRange(low - pad, high + pad);
    }
}

void TMonitoringChart::ResetZoom()
{
    FZoomed = false;
    ApplyRanges();
    replot(rpQueuedReplot);
}

void TMonitoringChart::mouseDoubleClickEvent(QMouseEvent* aEvent)
{
    if (aEvent->button() == Qt::LeftButton) {
        ResetZoom();
        aEvent->accept();
        return;
    }
    QCustomPlot::mouseDoubleClickEvent(aEvent);
}

void TMonitoringChart::wheelEvent(QWheelEvent* aEvent)
{
    FZoomed = true;
    QCustomPlot::wheelEvent(aEvent);
}

bool TMonitoringChart::event(QEvent* aEvent)
{
    // Over the left axis a cut title shows whole; elsewhere the chart's own hint.
    if (aEvent->type() == QEvent::ToolTip && yAxis->label() != FAxisTitle) {
        const QPoint pos = static_cast<QHelpEvent*>(aEvent)->pos();
        if (pos.x() < axisRect()->left() && pos.y() >= axisRect()->top() && pos.y() <= axisRect()->bottom()) {
            QToolTip::showText(static_cast<QHelpEvent*>(aEvent)->globalPos(), FAxisTitle, this);
            return true;
        }
    }
    return QCustomPlot::event(aEvent);
}
