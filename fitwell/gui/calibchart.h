#pragma once
// The calibration chart: points coloured by state, the curve through the active points, Ctrl+drag
// of a point (hand cursor, badge with its values, clamped to the scheme's limits), middle click
// adds a point, wheel zoom and drag pan kept until a double click resets them.

#include "calib.h"
#include "qscheme.h"

#include <qcustomplot.h>

#include <functional>

class QLabel;

class TCalibChart : public QCustomPlot {
    Q_OBJECT
public:
    explicit TCalibChart(QWidget* aParent = nullptr);

    // The window's scheme and calibration; the chart edits the dragged point in place.
    void Attach(const TQScheme* aPQScheme, TCalib* aPCalib);
    // Axis titles from the scheme.
    void AdjustToScheme();
    // Rebuilds the series and the axes (ShowGraphic).
    void ShowGraphic();

    bool Zoomed() const { return FZoomed; }
    void ResetZoom();
    int DragPointIndex() const { return FDragPointIndex; }

    // A point is about to be dragged (the window records an undo step).
    std::function<void(int aIndex)> OnDragStarted;
    // The drag ended; the point holds its new values.
    std::function<void(int aIndex)> OnDragFinished;
    // Middle click at axis values.
    std::function<void(float aX, float aY)> OnAddPointAt;

    QCPGraph* FastLineSeries = nullptr;
    QLabel* lbDragPoint = nullptr; // the badge

    // Range of an axis before zoom: the rules of the window (for tests).
    struct TAxisPlan {
        bool Manual = false;
        double Min = 0, Max = 0;
    };
    TAxisPlan BottomPlan() const { return FBottomPlan; }
    TAxisPlan LeftPlan() const { return FLeftPlan; }
    // Pixel position of a point of the calibration (for tests and hit testing).
    QPointF PointPixel(int aIndex) const;

protected:
    void mousePressEvent(QMouseEvent* aEvent) override;
    void mouseMoveEvent(QMouseEvent* aEvent) override;
    void mouseReleaseEvent(QMouseEvent* aEvent) override;
    void mouseDoubleClickEvent(QMouseEvent* aEvent) override;
    void wheelEvent(QWheelEvent* aEvent) override;
    void leaveEvent(QEvent* aEvent) override;
    void keyPressEvent(QKeyEvent* aEvent) override;
    void keyReleaseEvent(QKeyEvent* aEvent) override;

private:
    int PointAt(const QPointF& aPixel) const;
    void MoveDraggedPoint(const QPointF& aPixel);
    void EndDrag();
    void UpdateBadge();
    void UpdatePointSeries();
    void ApplyRanges();
    void UpdateCursor(Qt::KeyboardModifiers aModifiers);

    const TQScheme* FPQScheme = nullptr;
    TCalib* FPCalib = nullptr;
    // One scatter series per colour; FPointIndex maps their entries back to the table.
    std::vector<QCPGraph*> FPointSeries;
    int FDragPointIndex = -1;
    bool FZoomed = false;
    TAxisPlan FBottomPlan, FLeftPlan;
};
