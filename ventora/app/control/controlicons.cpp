/*
 * Paints the panel's pictures at run time onto transparent square pixmaps. Every coordinate is a
 * fraction of the size, so each shape scales with aSize. PointerPixmap draws the target marker: a
 * vertical line at the left edge from a quarter of the height down, with a blue triangular grip
 * hanging from it near the bottom. ControlIcon draws one shape per enum value over a shared dark
 * 1.5 px outline pen and wraps the pixmap as an icon. The Add and Delete cases swap that pen for a
 * thick coloured one with round caps and draw only lines.
 */
#include "controlicons.h"

#include <QPainter>
#include <QPainterPath>

QPixmap PointerPixmap(int aSize)
{
    QPixmap pixmap(aSize, aSize);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    const double s = aSize;
    painter.setPen(QPen(QColor(0x20, 0x20, 0x20), 2));
    // The line sits at x=1 so the 2 px pen is not clipped by the pixmap's left edge, which is the
    // edge that marks the value.
    painter.drawLine(QPointF(1, 0.25 * s), QPointF(1, s));
    QPainterPath grip;
    grip.moveTo(1, 0.55 * s);
    // For example, with aSize 40 the grip spans y 22 to 40 along the line, and its tip is at x 18,
    // y 31.
    grip.lineTo(0.45 * s, 0.775 * s);
    grip.lineTo(1, s);
    grip.closeSubpath();
    painter.setPen(QPen(QColor(0x20, 0x20, 0x20), 1));
    painter.setBrush(QColor(0x30, 0x60, 0xC0));
    painter.drawPath(grip);
    return pixmap;
}

QIcon ControlIcon(TControlIcon aIcon, int aSize)
{
    QPixmap pixmap(aSize, aSize);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    const double s = aSize;
    const QColor dark(0x30, 0x30, 0x30);
    painter.setPen(QPen(dark, 1.5));
    // The lambda sets only the fill; whatever pen is current stays as the outline.
    auto polygon = [&](std::initializer_list<QPointF> aPoints, const QColor& aFill) {
        painter.setBrush(aFill);
        painter.drawPolygon(QPolygonF(QList<QPointF>(aPoints)));
    };
    switch (aIcon) {
    case TControlIcon::Start:
        polygon({{0.25 * s, 0.15 * s}, {0.85 * s, 0.5 * s}, {0.25 * s, 0.85 * s}}, QColor(0x2E, 0xA0, 0x3C));
        break;
    case TControlIcon::Stop:
        painter.setBrush(QColor(0xD0, 0x30, 0x30));
        painter.drawRect(QRectF(0.22 * s, 0.22 * s, 0.56 * s, 0.56 * s));
        break;
    case TControlIcon::Pause:
        painter.setBrush(QColor(0xE0, 0xA0, 0x20));
        painter.drawRect(QRectF(0.22 * s, 0.2 * s, 0.2 * s, 0.6 * s));
        painter.drawRect(QRectF(0.58 * s, 0.2 * s, 0.2 * s, 0.6 * s));
        break;
    case TControlIcon::Add:
        // The stroke width scales with the icon, for example 3.2 px at the default size of 20.
        painter.setPen(QPen(QColor(0x2E, 0xA0, 0x3C), 0.16 * s, Qt::SolidLine, Qt::RoundCap));
        painter.drawLine(QPointF(0.5 * s, 0.2 * s), QPointF(0.5 * s, 0.8 * s));
        painter.drawLine(QPointF(0.2 * s, 0.5 * s), QPointF(0.8 * s, 0.5 * s));
        break;
    case TControlIcon::Edit:
        polygon({{0.2 * s, 0.8 * s}, {0.25 * s, 0.6 * s}, {0.65 * s, 0.2 * s}, {0.8 * s, 0.35 * s}, {0.4 * s, 0.75 * s}},
                QColor(0xE0, 0xB0, 0x40));
        break;
    case TControlIcon::Delete:
        painter.setPen(QPen(QColor(0xD0, 0x30, 0x30), 0.14 * s, Qt::SolidLine, Qt::RoundCap));
        painter.drawLine(QPointF(0.25 * s, 0.25 * s), QPointF(0.75 * s, 0.75 * s));
        painter.drawLine(QPointF(0.75 * s, 0.25 * s), QPointF(0.25 * s, 0.75 * s));
        break;
    case TControlIcon::Up:
        polygon({{0.5 * s, 0.15 * s}, {0.85 * s, 0.6 * s}, {0.15 * s, 0.6 * s}}, QColor(0x40, 0x70, 0xC0));
        // The arrow's shaft is drawn after its head with the same outline pen, so it starts at the
        // head's base.
        painter.drawLine(QPointF(0.5 * s, 0.6 * s), QPointF(0.5 * s, 0.85 * s));
        break;
    case TControlIcon::Down:
        polygon({{0.5 * s, 0.85 * s}, {0.85 * s, 0.4 * s}, {0.15 * s, 0.4 * s}}, QColor(0x40, 0x70, 0xC0));
        painter.drawLine(QPointF(0.5 * s, 0.4 * s), QPointF(0.5 * s, 0.15 * s));
        break;
    case TControlIcon::Save:
        painter.setBrush(QColor(0x40, 0x70, 0xC0));
        painter.drawRect(QRectF(0.15 * s, 0.15 * s, 0.7 * s, 0.7 * s));
        // Save's white strip is drawn over the top of the blue square, sharing its top edge.
        painter.setBrush(Qt::white);
        painter.drawRect(QRectF(0.3 * s, 0.15 * s, 0.4 * s, 0.25 * s));
        break;
    case TControlIcon::Open:
        polygon({{0.1 * s, 0.25 * s}, {0.4 * s, 0.25 * s}, {0.47 * s, 0.35 * s}, {0.9 * s, 0.35 * s},
                 {0.9 * s, 0.8 * s}, {0.1 * s, 0.8 * s}},
                QColor(0xE8, 0xC0, 0x50));
        break;
    }
    // An enum value that no case handles leaves the pixmap fully transparent.
    return QIcon(pixmap);
}
