#pragma once
// The monitoring chart: a date-time axis, MonitoringSeries for the live X value and one line per
// monitoring parameter, titles carrying the last value, gaps for unread values, legend entries
// with check boxes that hide and show a series. Keeps only the last hours of readings.

#include "qscheme.h"
#include "slidingextremes.h"

#include <qcustomplot.h>

#include <QRandomGenerator>

#include <vector>

class TMonitoringChart : public QCustomPlot {
    Q_OBJECT
public:
    explicit TMonitoringChart(QWidget* aParent = nullptr);

    // Series from the scheme: MonitoringSeries, then one series per monitoring parameter, each
    // in a random colour; the left axis title lists them all. Seeds the colour generator.
    void AdjustToScheme(const TQScheme& aScheme);

    // One cycle's readings at aTime (seconds since the epoch): entry 0 for MonitoringSeries,
    // entry i + 1 for the series of parameter i. A number adds a point and shows in the title,
    // NaN adds a gap. Readings older than KeepSeconds before aTime are dropped. Entries beyond
    // the series are ignored. Returns true when some entry was NaN.
    bool AddReadings(double aTime, const std::vector<float>& aValues);
    // Empties every series ("Очистить график").
    void Clear();
    // A new random opaque colour for every series.
    void RandomizeColors();
    // The last aCount readings of MonitoringSeries, oldest first, gaps as NaN (fewer when fewer exist).
    std::vector<double> LastXValues(int aCount) const;

    int SeriesCount() const { return int(FSeries.size()); }
    QCPGraph* Series(int aIndex) const { return FSeries[size_t(aIndex)].Graph; }
    // Readings of a series with a gap on both sides (or at its ends), drawn as dots.
    QCPGraph* LoneReadings(int aIndex) const { return FSeries[size_t(aIndex)].Lone; }
    // Pixel rectangle of a series' legend entry (its check box sits at the left).
    QRect LegendEntryRect(int aIndex) const;
    bool Zoomed() const { return FZoomed; }
    // The left axis title, whole (the axis may show it cut in the middle).
    QString AxisTitle() const { return FAxisTitle; }
    void ResetZoom();

    QCPGraph* MonitoringSeries = nullptr;

    static constexpr double KeepSeconds = 8 * 3600.0;

protected:
    bool event(QEvent* aEvent) override;
    void mouseDoubleClickEvent(QMouseEvent* aEvent) override;
    void wheelEvent(QWheelEvent* aEvent) override;

private:
    struct TSeries {
        QCPGraph* Graph = nullptr;
        QCPGraph* Lone = nullptr; // dots for readings with a gap on both sides
        QString Name, Symbol;
        int Decimal = 0;
        int Dropped = 0; // points dropped since the buffer was last compacted
        TSlidingExtremes Extremes; // of Graph's values, so a cycle never rescans 8 hours of points
    };
    static constexpr int CompactAfter = 2000;
    QCPGraph* AddSeries(const QString& aName, const QString& aSymbol, int aDecimal);
    QColor RandomColor();
    void SetColor(TSeries& aSeries, const QColor& aColor);
    void ApplyRanges();

    std::vector<TSeries> FSeries;
    QString FAxisTitle; // whole; the axis shows it cut to fit
    QRandomGenerator FRandom;
    bool FZoomed = false;
};
