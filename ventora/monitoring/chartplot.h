#pragma once
// The chart of the chart panel: ten line series over local time (one point per poll, NaN = gap),
// legend entries with check boxes, a relative time axis, movable line labels at each series'
// latest on-screen point, zoom by a dragged rectangle or the wheel, a sliding window that drops old
// points. Settings and files are the panel's business (chartpanel.h).

#include "chartsettings.h"
#include "slidingextremes.h"

#include <qcustomplot.h>

#include <array>
#include <functional>
#include <memory>
#include <vector>

class TChartHoverLayer;
class TChartLabelLayer;
class TRelativeTimeTicker;

// Series helpers over a graph's data (keys ascending).
// False if the data is empty or aX lies outside its keys; otherwise the bracketing indexes.
bool FindBracket(const QCPGraphDataContainer& aData, double aX, int& aLo, int& aHi);
// The value at aX on the straight line between its bracket; NaN outside or next to a gap.
double InterpolateY(const QCPGraphDataContainer& aData, double aX);

class TChartPlot : public QCustomPlot {
    Q_OBJECT
public:
    explicit TChartPlot(QWidget* aParent = nullptr);

    // One poll at aTime (seconds since the epoch, local time axis): a point in every series, a gap
    // for a NaN; then the sliding window (aSlidingFrameMs, 0 = off) drops older points. No replot.
    void AddPoll(double aTime, const std::array<double, ChartSeriesCount>& aValues, qint64 aSlidingFrameMs);
    // Removes every point.
    void ClearData();
    // Ranges (unless the user zoomed) and one queued replot: after every change.
    void ApplyChartSettings();

    QCPGraph* Series(int aSeries) const { return FGraphs[size_t(aSeries)]; }
    // Shown (the legend's check box, the visibility menu) and part of the chart (mode).
    void SetSeriesActive(int aSeries, bool aActive);
    bool SeriesActive(int aSeries) const { return FActive[size_t(aSeries)]; }
    void SetSeriesInChart(int aSeries, bool aInChart);
    bool SeriesInChart(int aSeries) const { return FInChart[size_t(aSeries)]; }
    void SetSeriesColor(int aSeries, const QColor& aColor);
    QColor SeriesColor(int aSeries) const;

    void SetLegendShown(bool aShown);
    bool LegendShown() const { return FLegendShown; }
    // Folded away because the chart is too small for it (the setting stays as it is).
    bool LegendFolded() const { return FLegendFolded; }
    void SetRelativeTime(bool aRelative);
    bool RelativeTime() const { return FRelativeTime; }
    // The smallest key of all series (the relative time's zero); NaN when empty.
    double FirstKey() const;
    // The bottom axis' label text for a key: "hh:mm:ss" of the time, or of the time since FirstKey.
    QString BottomAxisLabel(double aX) const;

    void SetLabelsShown(bool aShown);
    bool LabelsShown() const { return FLabelsShown; }
    // A label's stored position (-1, -1: not placed, it follows its line).
    QPointF LabelPosition(int aSeries) const { return FLabelPositions[size_t(aSeries)]; }
    void SetLabelPosition(int aSeries, const QPointF& aPosition) { FLabelPositions[size_t(aSeries)] = aPosition; }
    // Where each label was last drawn on screen (empty when hidden), and its anchor on its line.
    QRectF LabelRect(int aSeries) const { return FLabelRects[size_t(aSeries)]; }
    QPointF LabelAnchor(int aSeries) const { return FLabelAnchors[size_t(aSeries)]; }

    bool Zoomed() const { return FZoomed; }
    void ResetZoom();
    // Pixel rectangle of a series' legend entry (its check box at the left); empty when absent.
    QRect LegendEntryRect(int aSeries) const;

    // The chart as a picture of aWidth x aHeight, whatever the widget's size; labels included.
    QImage RenderPicture(int aWidth, int aHeight);
    // A hidden copy of the chart (data, colours, visibility, ranges, labels) laid out for a picture
    // of aWidth x aHeight: legend columns and time ticks for that width, moved labels at the same
    // place relative to the plot. Made on the window's thread; Render may then run on any one
    // thread while nothing else touches the copy.
    std::unique_ptr<TChartPlot> CloneForExport(int aWidth, int aHeight) const;
    // Draws a copy made by CloneForExport; a null image when the memory for it is missing.
    QImage Render() const;

    // The point under the mouse, highlighted on the speed series and the current revolutions with
    // its value and time; only those series within HoverTolerance pixels of the mouse take part.
    static constexpr std::array<int, 4> HoverSeries{csTargetFlow, csCalculatedFlow, csMeasuredFlow, csCurrentRPS};
    static constexpr double HoverTolerance = 8;
    struct THoverPoint {
        int Series = -1;
        double Key = 0;
        double Value = 0;
        bool operator==(const THoverPoint&) const = default;
    };
    const std::vector<THoverPoint>& HoverPoints() const { return FHover; }
    // The box shown beside the mouse: the time, then "title: value" per highlighted series.
    QStringList HoverText() const;
    QRectF HoverBox() const { return FHoverBox; }

    // Called after the user toggled a series in the legend.
    std::function<void(int aSeries, bool aActive)> OnSeriesToggled;

protected:
    void mousePressEvent(QMouseEvent* aEvent) override;
    void mouseMoveEvent(QMouseEvent* aEvent) override;
    void mouseReleaseEvent(QMouseEvent* aEvent) override;
    void mouseDoubleClickEvent(QMouseEvent* aEvent) override;
    void wheelEvent(QWheelEvent* aEvent) override;
    void leaveEvent(QEvent* aEvent) override;
    void processRectZoom(QRect aRect, QMouseEvent* aEvent) override;
    void resizeEvent(QResizeEvent* aEvent) override;

private:
    friend class TChartLabelLayer;
    friend class TChartHoverLayer;
    void ApplyRanges();
    int LegendEntryAt(const QPointF& aPos) const; // series of the legend entry there, -1 for none
    void FitLegendColumns(int aWidth, int aHeight);
    void PlaceLegend();
    void AddLegendEntry(int aSeries);
    void ApplyVisibility(int aSeries);
    // Places and draws the labels on aPainter for a chart of the current viewport.
    void DrawLabels(QCPPainter* aPainter, bool aRemember);
    void UpdateHover(const QPointF& aMouse);
    void ClearHover();
    void DrawHover(QCPPainter* aPainter);

    std::array<QCPGraph*, ChartSeriesCount> FGraphs{};
    std::array<bool, ChartSeriesCount> FActive{};
    std::array<bool, ChartSeriesCount> FInChart{};
    std::array<int, ChartSeriesCount> FDropped{};
    // Each series' smallest and largest value, kept as points arrive and leave, so a poll never
    // scans a day of points.
    std::array<TSlidingExtremes, ChartSeriesCount> FExtremes;
    std::array<QPointF, ChartSeriesCount> FLabelPositions{};
    std::array<QRectF, ChartSeriesCount> FLabelRects{};
    std::array<QPointF, ChartSeriesCount> FLabelAnchors{};
    QSharedPointer<TRelativeTimeTicker> FTicker;
    TChartLabelLayer* FLabelLayer = nullptr;
    TChartHoverLayer* FHoverLayer = nullptr;
    std::vector<THoverPoint> FHover;
    QPointF FHoverMouse{-1, -1}; // where the mouse rests over the chart; (-1, -1): elsewhere
    QRectF FHoverBox;
    bool FLegendShown = true;
    bool FLegendFolded = false;
    bool FRelativeTime = false;
    bool FLabelsShown = false;
    bool FZoomed = false;
    bool FExporting = false;
    QSize FExportSize;
    int FMovingLabel = -1;
    int FPressedLegendEntry = -1;
    bool FPanning = false;
    QPointF FPanStart;
    QPointF FMovingLabelClickPointF;
    static constexpr int CompactAfter = 2000;
};
