/*
 * Builds the program's pictures: the program picture comes from ProgramIcon at the asked size,
 * while the maker's mark, the attention triangle and the four panel icons are painted with an
 * antialiased QPainter on transparent pixmaps. Every call paints a new picture and nothing is kept
 * between calls.
 */
#include "icons.h"

#include "programicon.h"

#include <QPainter>
#include <QPainterPath>

#include <cmath>

QPixmap ProgramPixmap(int aSize)
{
    return ProgramIcon(QStringLiteral("ventora")).pixmap(aSize, aSize);
}

QPixmap MakerLogoPixmap(int aHeight)
{
    // The mark is three times as wide as it is high, and its text is two thirds of the height, so
    // a height of 24 gives a 72 by 24 pixmap with 16-pixel letters.
    QPixmap L(aHeight * 3, aHeight);
    L.fill(Qt::transparent);
    QPainter P(&L);
    P.setRenderHint(QPainter::Antialiasing);
    QFont F = P.font();
    F.setBold(true);
    F.setPixelSize(aHeight * 2 / 3);
    P.setFont(F);
    P.setPen(QColor(0x2d, 0x5f, 0x8a));
    P.drawText(L.rect(), Qt::AlignLeft | Qt::AlignVCenter, QStringLiteral("QRM"));
    return L;
}

QPixmap AttentionPixmap(int aSize)
{
    QPixmap L(aSize, aSize);
    L.fill(Qt::transparent);
    QPainter P(&L);
    P.setRenderHint(QPainter::Antialiasing);
    QPolygonF T;
    // The corners sit half a pixel inside the square so that the 1-pixel outline is not cut off at
    // the edges.
    T << QPointF(aSize / 2.0, 0.5) << QPointF(aSize - 0.5, aSize - 0.5) << QPointF(0.5, aSize - 0.5);
    P.setPen(QPen(QColor(0x80, 0x50, 0x00), 1));
    P.setBrush(QColor(0xff, 0xc8, 0x00));
    P.drawPolygon(T);
    QFont F = P.font();
    F.setBold(true);
    // The font is at least 6 pixels so that a tiny triangle still shows its mark: size 8 gives 6
    // pixels and size 16 gives 12.
    F.setPixelSize(std::max(6, aSize * 3 / 4));
    P.setFont(F);
    P.setPen(Qt::black);
    P.drawText(QRectF(0, aSize * 0.15, aSize, aSize * 0.85), Qt::AlignCenter, QStringLiteral("!"));
    return L;
}

QIcon PanelIcon(int aPanel)
{
    QPixmap L(16, 16);
    L.fill(Qt::transparent);
    QPainter P(&L);
    P.setRenderHint(QPainter::Antialiasing);
    P.setPen(QPen(QColor(0x2d, 0x5f, 0x8a), 1.5));
    switch (aPanel) {
    case 0: // control: a slider
        P.drawLine(2, 8, 14, 8);
        P.setBrush(QColor(0x2d, 0x5f, 0x8a));
        P.drawRect(6, 4, 3, 8);
        break;
    case 1: // dial
        P.drawArc(QRectF(2, 3, 12, 12), 0, 180 * 16);
        P.drawLine(QPointF(8, 9), QPointF(12, 5));
        break;
    case 2: // table
        P.drawRect(2, 3, 12, 10);
        P.drawLine(2, 7, 14, 7);
        P.drawLine(8, 3, 8, 13);
        break;
    // Any panel number other than 0, 1 or 2 gets the chart icon.
    default: // chart
        P.drawLine(2, 14, 2, 2);
        P.drawLine(2, 14, 14, 14);
        P.drawPolyline(QPolygonF({QPointF(3, 12), QPointF(6, 8), QPointF(9, 10), QPointF(13, 4)}));
        break;
    }
    return QIcon(L);
}
