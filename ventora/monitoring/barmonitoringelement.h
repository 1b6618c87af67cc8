#pragma once
// The bar: a straight scale with yellow and red zones, filled from zero up to the value in the
// element's (flashing) colour, with ticks, numbers and a dashed line at the value.

#include "monitoringelement.h"

class TBarMonitoringElement : public TMonitoringElement {
    Q_OBJECT
public:
    explicit TBarMonitoringElement(QWidget* aOwner = nullptr);

    // Horizontal (default, minimum at the left) or vertical (minimum at the bottom). Does not repaint.
    Qt::Orientation Orientation() const { return FOrientation; }
    void SetOrientation(Qt::Orientation aOrientation) { FOrientation = aOrientation; }

protected:
    void PaintArea(QPainter& aPainter, double aWidth, double aHeight) override;

private:
    Qt::Orientation FOrientation = Qt::Horizontal;
};
