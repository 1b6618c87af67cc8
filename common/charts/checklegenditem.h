#pragma once
// A legend entry with a check box in front of its series' name: checked while the series is shown,
// greyed text while it is hidden. The whole entry, box included, takes the click; what a click
// does (hide, show, save) is the chart's business.

#include <qcustomplot.h>

class TCheckLegendItem : public QCPPlottableLegendItem {
public:
    static constexpr int BoxSize = 11;
    TCheckLegendItem(QCPLegend* aParent, QCPAbstractPlottable* aPlottable);
    double selectTest(const QPointF& aPos, bool aOnlySelectable, QVariant* aDetails = nullptr) const override;

protected:
    void draw(QCPPainter* aPainter) override;
};
