/*
 * Legend entry that draws a check box before its series name, reserves margin room for the box,
 * and counts a click anywhere in its outer rectangle as a hit.
 */
#include "checklegenditem.h"

TCheckLegendItem::TCheckLegendItem(QCPLegend* aParent, QCPAbstractPlottable* aPlottable)
    : QCPPlottableLegendItem(aParent, aPlottable)
{
    QMargins m = margins();
    m.setLeft(m.left() + BoxSize + 6);
    setMargins(m);
}

double TCheckLegendItem::selectTest(const QPointF& aPos, bool aOnlySelectable, QVariant* aDetails) const
{
    Q_UNUSED(aDetails)
    if (!mParentPlot || (aOnlySelectable && !mSelectable))
        return -1;
    // Just below the plot's selection tolerance, so any point inside the outer rectangle, box
    // included, counts as a hit.
    return mOuterRect.contains(aPos.toPoint()) ? mParentPlot->selectionTolerance() * 0.99 : -1;
}

void TCheckLegendItem::draw(QCPPainter* aPainter)
{
    const bool shown = mPlottable->visible();
    setTextColor(shown ? Qt::black : Qt::gray);
    // An 11-pixel box 5 pixels in from the outer left edge, centred on the text line.
    const QRectF box(mOuterRect.left() + 5, mRect.center().y() - BoxSize / 2.0, BoxSize, BoxSize);
    aPainter->setPen(QPen(Qt::darkGray, 1));
    aPainter->setBrush(Qt::white);
    aPainter->drawRect(box);
    if (shown) {
        aPainter->setPen(QPen(QColor(30, 30, 30), 2));
        const QPointF a(box.left() + 2.5, box.center().y()), b(box.left() + 4.5, box.bottom() - 2.5),
            c(box.right() - 2, box.top() + 2.5);
        aPainter->drawLine(a, b);
        aPainter->drawLine(b, c);
    }
    QCPPlottableLegendItem::draw(aPainter);
}
