#pragma once
// The dial: a half-circle gauge with a coloured band (normal, yellow and red zones), ticks,
// numbers and a needle. The zone holding the value takes the element's (flashing) colour.

#include "monitoringelement.h"

class TArrowMonitoringElement : public TMonitoringElement {
    Q_OBJECT
public:
    explicit TArrowMonitoringElement(QWidget* aOwner = nullptr);

    // Numbers at the major ticks (default on). Does not repaint.
    bool ShowMarks() const { return FShowMarks; }
    void SetShowMarks(bool aShow) { FShowMarks = aShow; }

protected:
    void PaintArea(QPainter& aPainter, double aWidth, double aHeight) override;

private:
    bool FShowMarks = true;
};
