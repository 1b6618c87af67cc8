/*
 * Paints a 20×20 transparent pixmap with an antialiased disc 16 pixels wide. Its radial gradient
 * runs from a lighter centre at (8,8), up and left of the middle, to a darker edge, with a darker
 * one-pixel rim.
 */
#pragma once
// A round signal light of a colour, for tabs and labels.

#include <QIcon>
#include <QPainter>
#include <QPixmap>
#include <QRadialGradient>

inline QIcon LightIcon(const QColor& aColor)
{
    QPixmap pixmap(20, 20);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    QRadialGradient gradient(8, 8, 10);
    gradient.setColorAt(0, aColor.lighter(170));
    gradient.setColorAt(1, aColor.darker(120));
    painter.setBrush(gradient);
    painter.setPen(QPen(aColor.darker(160), 1));
    painter.drawEllipse(QRectF(2, 2, 16, 16));
    return QIcon(pixmap);
}
